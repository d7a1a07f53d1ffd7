#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

// Data compiled into a program and found by type and numeric id, as the
// program's resources were. A resource exists in a program only when the
// program links the object that registers it (resources/embed_resource.cmake
// generates one per file); the bytes are exactly those of the file.
struct EmbeddedResource {
    const char* type;
    int id;
    const uint8_t* data;
    std::size_t size;
};

// Null when the program holds no such resource. Types compare without regard
// to case.
const EmbeddedResource* FindEmbeddedResource(std::string_view type, int id);

// Placed as a static object beside the data: registers it during static
// initialisation, before main and before any lookup.
class EmbeddedResourceRegistration {
public:
    EmbeddedResourceRegistration(const char* type, int id, const uint8_t* data, std::size_t size);
};
