#include "installer/download/ProgressValue.h"

#include <mutex>
#include <string>

#include "common/base/error.h"

namespace {

// What the last notification of any progress value said. Shared by all of
// them, so a value that merely repeats what the console already shows (the
// next file starting at 0 of 0, say) does not redraw it. The web backend
// downloads on two threads at once (its catalog on the loop's, a demanded
// installer on the download's), so the record has a lock of its own; it is
// never held while an observer runs.
template <class T>
struct LastNotified {
    std::mutex mutex;
    T value = 0;     // guarded by mutex
    T max = 0;       // guarded by mutex
    std::string text;  // guarded by mutex
};

template <class T>
LastNotified<T>& lastNotified() {
    static LastNotified<T> record;
    return record;
}

}  // namespace

template <class T>
void ProgressValue<T>::checkRange(T minimum, T value, T maximum) {
    if (value < minimum || (maximum != 0 && value > maximum)) throw CD_INTERNAL_ERROR();
}

template <class T>
void ProgressValue<T>::set(T value, T maximum) {
    checkRange(0, value, maximum);
    value_ = value;
    max_ = maximum;
    notify(false);
}

template <class T>
void ProgressValue<T>::setText(const std::string& text) {
    text_ = text;
    notify(false);
}

template <class T>
void ProgressValue<T>::advance(const std::string& text) {
    checkRange(0, value_ + 1, max_);
    ++value_;
    text_ = text;
    notify(false);
}

template <class T>
void ProgressValue<T>::extend() {
    checkRange(0, value_, max_ + 1);
    ++max_;
    notify(false);
}

template <class T>
void ProgressValue<T>::addObserver(const std::shared_ptr<ProgressValueObserver>& observer) {
    for (const auto& w : observers_) {
        if (auto live = w.lock()) {
            if (live == observer) return;
        }
    }
    observers_.push_back(observer);
}

template <class T>
void ProgressValue<T>::notify(bool force) {
    LastNotified<T>& last = lastNotified<T>();
    {
        std::lock_guard<std::mutex> hold(last.mutex);
        if (!force && value_ == last.value && max_ == last.max && text_ == last.text) return;
    }
    // The record is updated even when an observer raises, so the next change
    // is compared with what was last announced.
    struct Remember {
        LastNotified<T>& last;
        const ProgressValue& pv;
        ~Remember() {
            std::lock_guard<std::mutex> hold(last.mutex);
            last.value = pv.value_;
            last.max = pv.max_;
            last.text = pv.text_;
        }
    } remember{last, *this};
    // Copy the list: an observer may register further observers while told.
    const std::vector<std::weak_ptr<ProgressValueObserver>> list = observers_;
    for (const auto& w : list) {
        if (std::shared_ptr<ProgressValueObserver> o = w.lock()) o->update();
    }
}

template class ProgressValue<unsigned long>;
