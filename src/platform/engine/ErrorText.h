#pragma once
// The readable type name of a caught exception ("brimble::CodecError", "std::bad_alloc"),
// as the host's log lines and error texts give it.
#include <exception>
#include <string>
#include <typeinfo>

namespace brimble {

std::string TypeName(const std::type_info& type);
inline std::string ExceptionName(const std::exception& e) { return TypeName(typeid(e)); }

}  // namespace brimble
