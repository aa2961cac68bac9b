// Runs a step on every way out of a scope:
//   AtScopeExit done{[&] { ... }};
#pragma once

namespace vt {

template <class F>
struct AtScopeExit {
    F f;
    ~AtScopeExit() { f(); }
};
template <class F>
AtScopeExit(F) -> AtScopeExit<F>;

}  // namespace vt
