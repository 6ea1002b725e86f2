/*
 * Holds a model's published state behind a shared pointer and passes every change through commit,
 * which gives a step the current snapshot and swaps in the state it returns. The change methods
 * differ in that step: copy and apply, build anew, or first compare with an earlier snapshot and
 * decline when it no longer fits. converting_change is the retry loop for those that can decline.
 * change_mutex_ covers a whole build and pointer_mutex_ just a pointer copy or swap, so snapshot()
 * does not wait for a build.
 */
#include "module/model_object.hpp"

#include <string>
#include <utility>

#include "module/interrupts.hpp"

namespace tallyrank::module {

ModelObject::ModelObject() : ModelObject(std::make_shared<Base>(), &copy_as<Base>) {}

ModelObject::ModelObject(std::shared_ptr<const Base> initial, Copy copy)
    : copy_(copy), state_(std::move(initial)) {}

ModelObject::Snapshot ModelObject::snapshot() const {
    std::lock_guard<std::mutex> lock(pointer_mutex_);
    return {state_, vocabulary_};
}

bool ModelObject::commit(const char* what,
                         const std::function<std::pair<std::shared_ptr<const Base>, bool>(const Snapshot&)>& make) {
    // The id can equal this thread's own only if this thread stored it, so the test needs no lock;
    // going on would lock a std::mutex the thread already holds.
    if (changing_.load() == std::this_thread::get_id())
        throw std::runtime_error(std::string(what) +
                                 " was called from Python code run in the middle of another change of the same "
                                 "object (a signal handler); nothing was changed");
    std::shared_ptr<const Base> old;  // released after the locks, without the interpreter lock
    bool published = false;
    {
        // The interpreter lock is given up before the wait: a waiter keeping it would block the
        // running change, whose interrupt check may need it, and both would hang.
        NativeWork work;
        std::lock_guard<std::mutex> change(change_mutex_);
        changing_.store(std::this_thread::get_id());
        // Clears the id on a throw as well, and before the change lock opens, so it cannot wipe
        // the id of the next thread.
        struct Done {
            std::atomic<std::thread::id>& changing;
            ~Done() { changing.store(std::thread::id()); }
        } done{changing_};
        auto [made, new_vocabulary] = make(snapshot());
        if (made != nullptr) {
            std::lock_guard<std::mutex> lock(pointer_mutex_);
            old = std::exchange(state_, std::move(made));
            vocabulary_ += new_vocabulary;
            published = true;
        }
        old.reset();
    }
    return published;
}

void ModelObject::change(const char* what, const std::function<void(Base&)>& apply, bool vocabulary) {
    commit(what, [&](const Snapshot& current) {
        std::shared_ptr<Base> next = copy(*current.state);
        apply(*next);
        return std::make_pair(std::shared_ptr<const Base>(std::move(next)), vocabulary);
    });
}

void ModelObject::replace(const char* what, const std::function<std::shared_ptr<Base>()>& build) {
    commit(what, [&](const Snapshot&) { return std::make_pair(std::shared_ptr<const Base>(build()), true); });
}

bool ModelObject::change_from(const char* what, const Snapshot& started, std::shared_ptr<Base> converted,
                              const std::function<void(Base&)>& apply) {
    return commit(what, [&](const Snapshot& current) -> std::pair<std::shared_ptr<const Base>, bool> {
        if (current.vocabulary != started.vocabulary) return {nullptr, false};
        std::shared_ptr<Base> next = std::move(converted);
        if (next == nullptr) {
            next = copy(*current.state);
        } else if (current.state != started.state) {  // another part changed: keep it
            // Say started is state A at version 3 and another thread published B, still at version
            // 3: B is copied and given the converted terms, which grew from the same vocabulary.
            // At version 4 the step has already declined.
            Vocabulary terms = std::move(next->terms);
            next = copy(*current.state);
            next->terms = std::move(terms);
        }
        apply(*next);
        return {std::move(next), true};
    });
}

bool ModelObject::replace_from(const char* what, const Snapshot& started, std::shared_ptr<Base> loaded) {
    return commit(what, [&](const Snapshot& current) -> std::pair<std::shared_ptr<const Base>, bool> {
        // started keeps its state alive, so no newer state can have the same address.
        if (current.state != started.state) return {nullptr, false};
        return {std::move(loaded), true};
    });
}

void converting_change(const char* what, const std::function<bool()>& convert_and_change) {
    constexpr int attempts = 3;
    for (int attempt = 0; attempt < attempts; ++attempt)
        if (convert_and_change()) return;
    throw std::runtime_error(std::string(what) +
                             ": the object was changed, by Python code that converting the input ran or by "
                             "another thread, each of " +
                             std::to_string(attempts) + " times the input was converted; nothing was changed");
}

}  // namespace tallyrank::module
