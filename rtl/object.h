#pragma once
// The root of the runtime's class hierarchy and the plain notification event.
//
// TObject exists so that lists (TStrings::Objects), events (the sender) and components can refer to
// "any object" through one polymorphic base with a virtual destructor: deleting through a TObject*
// is always correct.
#include <functional>

namespace rtl {

class TObject {
public:
  TObject() = default;
  TObject(const TObject&) = default;
  TObject& operator=(const TObject&) = default;
  virtual ~TObject() = default;
};

// The platform's TNotifyEvent: the sender only. Empty means "not assigned".
using TNotifyEvent = std::function<void(TObject* sender)>;

}  // namespace rtl
