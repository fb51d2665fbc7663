#pragma once
// Observable progress counts: a value, a maximum (0: unknown or unlimited)
// and a text. Long steps change them; console renderers observe them and
// redraw their line after each change.
#include <memory>
#include <string>
#include <vector>

class ProgressValueObserver {
public:
    virtual ~ProgressValueObserver() = default;
    // Called after a change; the observer reads the values it watches.
    virtual void update() = 0;
};

template <class T>
class ProgressValue {
public:
    explicit ProgressValue(T value = 0, T maximum = 0) : value_(value), max_(maximum) {}

    T getValue() const { return value_; }
    T getMax() const { return max_; }
    const std::string& getText() const { return text_; }

    void set(T value, T maximum);
    void setText(const std::string& text);
    // One step on, with a new text; the value may not pass a set maximum.
    void advance(const std::string& text);
    // Raises the maximum by one.
    void extend();

    // Observers are held weakly; one registered twice is told once.
    void addObserver(const std::shared_ptr<ProgressValueObserver>& observer);
    void notify(bool force = false);

    // Passes when minimum <= value and (maximum == 0 or value <= maximum),
    // else raises an internal error.
    static void checkRange(T minimum, T value, T maximum);

private:
    T value_;
    T max_;
    std::string text_;
    std::vector<std::weak_ptr<ProgressValueObserver>> observers_;
};

extern template class ProgressValue<unsigned long>;
