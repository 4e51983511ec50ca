// Where realmgen's messages go: listings and progress to the output stream,
// problems to the error stream (both follow option -o).
#pragma once

#include <cstdarg>
#include <cstdio>

namespace realmgen {

void out(const char* format, ...) __attribute__((format(printf, 1, 2)));
void err(const char* format, ...) __attribute__((format(printf, 1, 2)));
// err() for work that was asked for and could not be done (an account
// program that failed, a file that could not be written): the run carries
// on with the other items but ends with status 2.
void failed(const char* format, ...) __attribute__((format(printf, 1, 2)));
extern bool workFailed;

} // namespace realmgen
