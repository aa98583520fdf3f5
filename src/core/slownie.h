#pragma once
// Amounts in Polish words: the class Slownie, reached through its class
// function SLOWNIE(), whose class methods are
//   liczba(n)            the whole part of n in words, each word after one blank:
//                        " zero" for a whole part of 0, " minus" first for a
//                        negative amount, up to the tryliony (below 10^21);
//   liczbaTlumaczona(n)  n digit by digit: "*" and the host's translation of each
//                        digit's word from the document "Liczby", the fraction
//                        as digits over a power of ten ("*5/10"); the host's
//                        selected document is put back afterwards.

#include <string>

#include "host/value/value.h"

namespace lk::core {

Value SLOWNIE(Args a);  // () -> the class object of Slownie

// The words of liczba for a number, for C++ callers.
Value slownieLiczba(const Value& n);

// The class Slownie.
void defineSlownie();

}  // namespace lk::core
