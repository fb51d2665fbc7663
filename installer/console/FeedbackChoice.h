#pragma once
// Where the wizard's customer-feedback question finds the recorded choice.
// The marker files belong to the driver's feedback settings, which sit above
// the console folder and plug their two operations in here when they are
// linked in; a question asked before that is an internal error.
#include <functional>

struct FeedbackChoice {
    // True while no choice is recorded.
    std::function<bool()> isUndefined;
    // Records the choice.
    std::function<void(bool)> setEnabled;

    static FeedbackChoice& store();
};
