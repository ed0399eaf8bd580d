#pragma once
// Functions that raise a library exception from known places.

extern const int kOwnThrowLine; // line of the throw in p_ThrowFromOwnRoutine
extern const int kOwnMethodThrowLine; // line of the throw in TOwnRunner::run

void p_ThrowFromOwnRoutine();
void throwFromOwnClass();
void throwFromForeignClass();
void throwAtDepth(int depth);
