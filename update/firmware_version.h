#pragma once

#include <string>

// The version to flash as shown beside the device's version, built from the
// image's file name (with extension): "2.15 (AB_V02_15.img)" for
// AB_V02_15.img, "??? (AB.img)" when the name has fewer than two underscores.
std::string BuildVersionText(const std::string& fileName);
