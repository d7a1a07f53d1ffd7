/*
 * Keeps a list that registration objects fill before main, and finds a resource by linear search
 * on id and case-blind type. When two entries share both, the one registered first is returned.
 */
#include "platform/embedded_resource.h"

#include <algorithm>
#include <cctype>
#include <vector>

namespace {

// Filled only during static initialisation, read only afterwards.
std::vector<EmbeddedResource>& Registry() {
    static std::vector<EmbeddedResource> resources;
    return resources;
}

bool SameType(std::string_view a, std::string_view b) {
    // The four-iterator equal also compares lengths, so "rcdata" matches "RCDATA" but not
    // "RCDATA2".
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
        return std::toupper(static_cast<unsigned char>(x)) ==
               std::toupper(static_cast<unsigned char>(y));
    });
}

}  // namespace

const EmbeddedResource* FindEmbeddedResource(std::string_view type, int id) {
    for (const EmbeddedResource& resource : Registry()) {
        if (resource.id == id && SameType(resource.type, type)) {
            return &resource;
        }
    }
    return nullptr;
}

EmbeddedResourceRegistration::EmbeddedResourceRegistration(const char* type, int id,
                                                           const uint8_t* data, std::size_t size) {
    Registry().push_back(EmbeddedResource{type, id, data, size});
}
