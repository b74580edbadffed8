#pragma once
// Calls that can block on a file system (a folder's listing, a look at a
// file, an open, a read, a rename), made for the lists from the window's
// thread. Each runs on a thread of its own while the window waits for it,
// painting and running its timers (clicks and keys wait until the wait is
// over), and for no longer than ListFileAnswerBoundMs() from the call's own
// start: a share that stopped answering holds neither the start, nor the
// tree, nor the way out. A call that did not answer in time is left to
// itself: it may hold only what it owns (copies, shared state), and its
// thread ends when the call returns, or with the program, which never waits
// for it. The way out ends every wait under way at once; a call the way out
// makes itself is waited for as long as the bound.
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

// How long the lists wait for a file to answer (an audio file's read, the
// list file's read, a look at the lists folder), counted from the call's
// start, or for a read that goes on, from its last answer. Tests shorten or
// lengthen it.
int ListFileAnswerBoundMs();
void SetListFileAnswerBoundMs(int ms);

// Runs call(0) … call(count - 1), several at once, in that order. For each,
// whether it returned within the bound; nothing when the way out came first.
// Once twice as many calls as run at once have not answered, the share is
// taken as gone: a call not started by then is not waited for.
std::optional<std::vector<bool>> AnsweredWithinBound(size_t count, const std::function<void(size_t)>& call);

// One call's result, or nothing when it did not answer in time (or the way
// out came first). `call` must own what it uses: capture by value.
template <class Call>
auto WithinAnswerBound(Call call) -> std::optional<decltype(call())>
{
    using Result = decltype(call());
    auto result = std::make_shared<std::optional<Result>>();
    const auto answered = AnsweredWithinBound(1, [result, call = std::move(call)](size_t) { *result = call(); });
    if (!answered || !answered->front())
        return std::nullopt;
    return std::move(*result);
}
