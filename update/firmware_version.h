#pragma once

#include <string>

// The version that the image's file name (with extension) carries, as the
// device reports it: "2.15" for AB_V02_15.img; empty when the name has fewer
// than two underscores.
std::string VersionFromFileName(const std::string& fileName);

// The version to flash as shown beside the device's version, built from the
// image's file name (with extension): "2.15 (AB_V02_15.img)" for
// AB_V02_15.img, "??? (AB.img)" when the name has fewer than two underscores.
std::string BuildVersionText(const std::string& fileName);

// Whether the version a device reported is `version`: a device pads its
// fixed-size answer with spaces or zero bytes, which do not count.
bool SameVersion(const std::string& reported, const std::string& version);

// Whether the device's version text ("V2.15") names the same version as the
// image's version text ("2.15 (AB_V02_15.img)"): their numbers, split at the
// dots, are equal. A text without numbers, or an image named without a
// version ("???"), is never the same, so that an update is not left out on a
// guess.
bool SameFirmwareVersion(const std::string& deviceVersion, const std::string& versionToFlash);
