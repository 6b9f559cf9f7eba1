// Runs an action when a scope ends, also when a handler throws on an
// unreadable message: the adapters' flags and per-pass sets are reset this
// way whatever becomes of the handling.
#ifndef MQ_CCU_SCOPEEND_H
#define MQ_CCU_SCOPEEND_H

template <class F>
struct ScopeEnd {
    F f;
    ~ScopeEnd() { f(); }
};

template <class F>
ScopeEnd<F> atScopeEnd(F f)
{
    return ScopeEnd<F>{f};
}

#endif
