// The on-screen log panel (80 lines of the log drawn over the screen); nothing turns it on by
// default.
#pragma once

int InitScreenLog();
int CreateScreenLogFont();
int DrawScreenLog();
int IsScreenLogEnabled();

// Nothing in the library turns the panel on or writes its lines; tests do, through these.
// Both set the panel up first and return -1 when it cannot be (or for a bad line).
int SetScreenLogEnabled(int flag);
int SetScreenLogLine(int line, const char* text);
