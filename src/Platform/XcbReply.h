#pragma once

#include <cstdlib>
#include <memory>

// xcb hands over each reply, event and error, and xcb-keysyms each list of key codes, as a block of
// its own, which the caller frees.
struct XcbFree {
    void operator()(void* block) const { std::free(block); }
};
template <typename T> using XcbReply = std::unique_ptr<T, XcbFree>;
