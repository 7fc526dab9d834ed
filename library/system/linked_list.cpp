/*
 * Splices nodes into and out of doubly linked lists by rewriting neighbour pointers alone, so no
 * call allocates, frees or searches.
 */
#include "library/system/linked_list.h"

int InitLinkedList(LinkedListNode* head, LinkedListNode* tail) {
    *head = {-1, nullptr, nullptr, tail};
    *tail = {-1, nullptr, head, nullptr};
    return 0;
}

int AddLinkedListNode(LinkedListNode* after, LinkedListNode* node, int32_t handle, void* data) {
    node->handle = handle;
    node->data = data;
    node->previous = after;
    node->next = after->next;
    // Null here means `after` ended its chain, so there is no back link to repoint.
    if (after->next != nullptr) after->next->previous = node;
    after->next = node;
    return 0;
}

int RemoveLinkedListNode(LinkedListNode* node) {
    if (node->previous != nullptr) node->previous->next = node->next;
    if (node->next != nullptr) node->next->previous = node->previous;
    return 0;
}
