// Intrusive doubly linked lists with a head and a tail sentinel. Nodes live inside their
// owners' records; the list owns nothing.
#pragma once

#include <cstdint>

struct LinkedListNode {
    int32_t handle;  // -1 in the sentinels
    void* data;
    LinkedListNode* previous;
    LinkedListNode* next;
};

// Links head and tail to each other: an empty list.
int InitLinkedList(LinkedListNode* head, LinkedListNode* tail);
// Fills `node` and links it directly after `after`.
int AddLinkedListNode(LinkedListNode* after, LinkedListNode* node, int32_t handle, void* data);
// Links the node's neighbours to each other; the node's own links stay as they were.
int RemoveLinkedListNode(LinkedListNode* node);
