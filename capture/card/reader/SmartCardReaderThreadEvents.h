#pragma once

#include <concepts>
#include <functional>
#include <string>
#include <utility>

#include <QObject>
#include <QPointer>

#include "capture/card/thaiid/SmartCardResultRecord.h"

namespace mirun {

// One handler of a card reader event. A handler given with its owner (the form whose members
// it calls) counts as unassigned once the owner is destroyed: the reader outlives the forms
// that take it in turn, and must never call into one that is gone.
template <typename... Args>
class TReaderEvent {
public:
    using Handler = std::function<void(Args...)>;

    TReaderEvent() = default;
    TReaderEvent(QObject* Owner, Handler handler)
        : owner_(Owner), owned_(Owner != nullptr), handler_(std::move(handler)) {}
    // A handler that belongs to no object, such as a free function.
    template <typename F>
    requires std::invocable<F&, Args...> &&
        (!std::same_as<std::decay_t<F>, TReaderEvent>)TReaderEvent(F&& handler)
        : handler_(std::forward<F>(handler)) {}

    bool Assigned() const { return handler_ && (!owned_ || !owner_.isNull()); }

    // Calls the handler when assigned; what it throws reaches the caller.
    void operator()(Args... args) const {
        if (!Assigned()) {
            return;
        }
        // A copy: the handler may assign the event anew while it runs.
        const Handler handler = handler_;
        handler(std::forward<Args>(args)...);
    }

private:
    QPointer<QObject> owner_;
    bool owned_ = false;
    Handler handler_;
};

using TUILogEvent = TReaderEvent<const std::string&>;
// The handler gets its own copy of the record.
using TCardReadDoneEvent = TReaderEvent<SmartCardResultRecord>;
using TCardInsertEvent = TReaderEvent<>;
using TCardRemoveEvent = TReaderEvent<>;
// The reader never raises these three.
using TUIRefreshEvent = TReaderEvent<>;
using TCardBadEvent = TReaderEvent<>;
using TCardErrorEvent = TReaderEvent<>;

}  // namespace mirun
