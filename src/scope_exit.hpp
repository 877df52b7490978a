// A function run when a scope is left, however it is left: a failure's unwinding too.
#pragma once

#include <utility>

namespace zembal {

template <typename Run>
class ScopeExit {
public:
    explicit ScopeExit(Run run) : run_(std::move(run)) {}
    ScopeExit(const ScopeExit&) = delete;
    ScopeExit& operator=(const ScopeExit&) = delete;
    ~ScopeExit() { run_(); }

private:
    Run run_;
};

// Runs `run` when the scope of the value it returns is left: `const auto told = onScopeExit(...)`.
template <typename Run>
ScopeExit<Run> onScopeExit(Run run) {
    return ScopeExit<Run>(std::move(run));
}

}  // namespace zembal
