#pragma once

#include <string>

#include "ApplicationSupport/invocation/Rtti.h"

namespace mirun {

// Calls by name, so that a lower layer can reach a form it does not know. Each call is timed
// and logged; names are matched without regard to case.

// Calls the named method of instance with args and returns its result, or the empty value when
// instance is missing or has no such method. A wrong argument count or type raises
// std::invalid_argument; whatever the method raises passes to the caller.
RttiValue ExecuteRTTIObjectMethod(RttiObject* instance, const std::string& methodName,
                                  const RttiArgs& args);

// Calls the named class method of the class registered as qualifiedClassName ("Unit.TClass").
// When the first method of that name takes another number of arguments, the first overload
// whose parameter types are exactly the arguments' types is called. Returns the empty value
// when nothing was called.
RttiValue ExecuteRTTIFunction(const std::string& qualifiedClassName, const std::string& methodName,
                              const RttiArgs& args);

}  // namespace mirun
