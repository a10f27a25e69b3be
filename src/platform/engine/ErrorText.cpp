#include "platform/engine/ErrorText.h"

#include <cxxabi.h>

#include <cstdlib>
#include <memory>

namespace brimble {

std::string TypeName(const std::type_info& type) {
    const char* mangled = type.name();
    int status = 0;
    std::unique_ptr<char, decltype(&std::free)> name(abi::__cxa_demangle(mangled, nullptr, nullptr, &status), &std::free);
    return status == 0 && name ? name.get() : mangled;
}

}  // namespace brimble
