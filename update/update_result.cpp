/*
 * Turns an update result into its enumerator's name by searching a constant table of result and
 * name pairs; the table is the only source of names, so a new result code needs a row here or it
 * prints as unknown.
 */
#include "update/update_result.h"

#include <algorithm>
#include <iterator>

namespace {

// One table row; its order in the table does not matter, since the lookup compares every row's
// result.
struct NamedResult {
    UpdateResult result;
    const char* name;
};

// FLASH_OPEN_FAILED and FLASH_BLOCK_FAILED are FlashFile's own results: the
// update worker turns them into the failing part's result, so no run ends with
// them.
constexpr NamedResult kResultNames[] = {
    {UPDATE_OK, "UPDATE_OK"},
    {UPDATE_NO_CONNECTION, "UPDATE_NO_CONNECTION"},
    {UPDATE_START_FAILED, "UPDATE_START_FAILED"},
    {UPDATE_NO_BIOS_CONNECTION, "UPDATE_NO_BIOS_CONNECTION"},
    {UPDATE_BIOS_SILENT, "UPDATE_BIOS_SILENT"},
    {UPDATE_ERASE_FAILED, "UPDATE_ERASE_FAILED"},
    {UPDATE_FIRMWARE_OPEN_FAILED, "UPDATE_FIRMWARE_OPEN_FAILED"},
    {UPDATE_SAMPLES_OPEN_FAILED, "UPDATE_SAMPLES_OPEN_FAILED"},
    {UPDATE_DSP_OPEN_FAILED, "UPDATE_DSP_OPEN_FAILED"},
    {UPDATE_FIRMWARE_FLASH_FAILED, "UPDATE_FIRMWARE_FLASH_FAILED"},
    {UPDATE_SAMPLES_FLASH_FAILED, "UPDATE_SAMPLES_FLASH_FAILED"},
    {UPDATE_DSP_FLASH_FAILED, "UPDATE_DSP_FLASH_FAILED"},
    {UPDATE_FINISH_FAILED, "UPDATE_FINISH_FAILED"},
    {UPDATE_RECONNECT_FAILED, "UPDATE_RECONNECT_FAILED"},
    {UPDATE_INTERRUPTED, "UPDATE_INTERRUPTED"},
    {UPDATE_BACK_IN_BIOS, "UPDATE_BACK_IN_BIOS"},
};

}  // namespace

const char* UpdateResultName(UpdateResult result) {
    // A linear search over the sixteen rows; the first row with an equal result wins.
    const auto* named = std::find_if(std::begin(kResultNames), std::end(kResultNames),
                                     [result](const NamedResult& n) { return n.result == result; });
    // For example, FLASH_BLOCK_FAILED (13) has no row, so the search reaches the end and the text
    // is "UPDATE_UNKNOWN".
    return named != std::end(kResultNames) ? named->name : "UPDATE_UNKNOWN";
}
