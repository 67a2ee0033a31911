#pragma once

#include <stdexcept>
#include <string>

// The program's own failures. The text is what the operator sees, so it is
// fixed by whoever raises it and never decorated on the way.
class Exception : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};
