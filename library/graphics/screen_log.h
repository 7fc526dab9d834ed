// The on-screen log panel (80 lines of the log drawn over the screen); nothing turns it on by
// default.
#pragma once

int InitScreenLog();
int CreateScreenLogFont();
int DrawScreenLog();
int IsScreenLogEnabled();
