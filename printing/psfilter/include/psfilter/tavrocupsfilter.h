// tavrocupsfilter, the PostScript filter of the maker's print queues, as a library:
// main.cpp and the tests run the same code.
#pragma once

#include <cstdio>

namespace tavro::psfilter {

constexpr long kFilterBufferCapacity = 0x20000;
constexpr long kKeepBetweenCycles = 112;

// The whole filter run: CUPS filter arguments in, filtered PostScript out.
// `standardInput` and `standardOutput` stand for the process's streams, so that
// tests and the fuzzer can run jobs without a process. Returns the exit status.
int RunTavroCupsFilter(int argc, const char* const* argv, FILE* standardInput,
                       FILE* standardOutput);

// The same with another buffer size, so that the fuzz target reaches the buffer
// boundaries with small inputs.
int RunTavroCupsFilter(int argc, const char* const* argv, FILE* standardInput, FILE* standardOutput,
                       long bufferCapacity);

// Makes reads of `input` go straight to its descriptor; call before the first
// read of the stream.
void UnbufferInput(FILE* input);

}  // namespace tavro::psfilter
