#pragma once
// The model behind each Python object: an immutable state that every change replaces whole.
//
// A call takes the current state when it starts (snapshot) and holds it until it ends, so
// Python code run in the middle of the call -- a finalizer run by the collector, a __float__
// or __getitem__ of an input, another thread while the interpreter lock is released -- may
// change the object but can never free or alter what the call reads. A change builds a new
// state and publishes it with one pointer swap: readers see the old state or the new one,
// never a part of each. Changes of one object are made one at a time, under a lock that is
// held only while native code runs (never while Python code does), so a change never waits
// for Python code and a change started from within another (a signal handler run by its
// interrupt check) raises RuntimeError instead of waiting for itself.

#include <pybind11/pybind11.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "core/base.hpp"

namespace tallyrank::module {

namespace py = pybind11;

class ModelObject {
public:
    /// The state a call works on, and the version of its vocabulary (a change that may
    /// replace or extend the vocabulary makes a new version).
    struct Snapshot {
        std::shared_ptr<const Base> state;
        std::uint64_t vocabulary = 0;
    };

    ModelObject();
    virtual ~ModelObject() = default;
    ModelObject(const ModelObject&) = delete;
    ModelObject& operator=(const ModelObject&) = delete;

    Snapshot snapshot() const;

    /// The current state as the model class the caller knows it to be (the object's own
    /// class or one it derives from: an object made as BM25 always holds a BM25).
    template <class Model = Base>
    std::shared_ptr<const Model> state() const {
        return std::static_pointer_cast<const Model>(snapshot().state);
    }

    /// A mutable copy of `state`, of its own class.
    std::shared_ptr<Base> copy(const Base& state) const { return copy_(state); }

    /// apply(m) on a copy of the current state, then published. For changes whose input
    /// reads nothing of the state (numbers, corpora counted over a fresh vocabulary), and for
    /// those that convert nothing (set_tf, set_idf). `vocabulary`: whether apply may replace
    /// or extend the vocabulary. Runs without the interpreter lock and with interrupt checks;
    /// `apply` must not touch Python objects.
    void change(const char* what, const std::function<void(Base&)>& apply, bool vocabulary = false);

    /// Publishes build(), a state made from nothing of the current one.
    void replace(const char* what, const std::function<std::shared_ptr<Base>()>& build);

    /// For a change whose input was converted against `started` into `converted` (a copy of
    /// started.state whose vocabulary the conversion may have extended, or nullptr when the
    /// converted input carries its vocabulary itself): apply(m) on
    /// `converted` itself if the object is still in `started`; on a copy of the current state
    /// given converted's vocabulary if the vocabulary is still that of `started`. Returns
    /// false, changing nothing, when the vocabulary changed meanwhile (the input must be
    /// converted again).
    bool change_from(const char* what, const Snapshot& started, std::shared_ptr<Base> converted,
                     const std::function<void(Base&)>& apply);

    /// Publishes `loaded` (made from a copy of started.state) if the object is still in
    /// `started`; returns false otherwise, changing nothing.
    bool replace_from(const char* what, const Snapshot& started, std::shared_ptr<Base> loaded);

protected:
    using Copy = std::shared_ptr<Base> (*)(const Base&);
    ModelObject(std::shared_ptr<const Base> initial, Copy copy);

    template <class Model>
    static std::shared_ptr<Base> copy_as(const Base& state) {
        return std::make_shared<Model>(static_cast<const Model&>(state));
    }

private:
    // Runs commit(current snapshot) under the change lock, without the interpreter lock;
    // commit returns the new state (or nullptr to keep the current one) and whether it has a
    // new vocabulary.
    bool commit(const char* what, const std::function<std::pair<std::shared_ptr<const Base>, bool>(const Snapshot&)>& make);

    Copy copy_;
    mutable std::mutex pointer_mutex_;  // guards state_ and vocabulary_, held for a copy or a swap
    std::shared_ptr<const Base> state_;
    std::uint64_t vocabulary_ = 0;
    std::mutex change_mutex_;  // one change at a time
    std::atomic<std::thread::id> changing_{};  // the thread making a change, if any
};

/// The object of a Python model class: holds a `Model` from the start.
template <class Model>
class Object : public ModelObject {
public:
    Object() : ModelObject(std::make_shared<Model>(), &copy_as<Model>) {}
};

/// Runs `convert_and_change` (which takes a snapshot, converts its input against it and
/// calls change_from or replace_from) until it publishes; raises RuntimeError after a few
/// attempts that all found the object changed by Python code their conversion ran or by
/// another thread.
void converting_change(const char* what, const std::function<bool()>& convert_and_change);

}  // namespace tallyrank::module
