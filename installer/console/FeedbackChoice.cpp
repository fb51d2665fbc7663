// The feedback hook's one instance, made on first use so that whoever plugs
// in during static initialisation finds it ready.
#include "installer/console/FeedbackChoice.h"

FeedbackChoice& FeedbackChoice::store() {
    static FeedbackChoice choice;
    return choice;
}
