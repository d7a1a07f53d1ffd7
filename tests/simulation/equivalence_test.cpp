#include <gtest/gtest.h>

#include <optional>

#include "tests/simulation/simulated_device_run.h"
#include "tests/support/devsim_process.h"
#include "update/update_result.h"

namespace {

// What a run leaves behind that a person or a program looks at: the log's
// lines and its frames, and the whole flash. The frames reach the log through
// the owner thread's queue while the worker writes its lines itself, so where
// a frame falls among the lines depends on how the threads ran; each of the
// two is compared whole and in order. The run's own folder, named in the
// lines about the files, is left out.
struct RunRecord {
    int check = 0;
    int result = -1;
    std::vector<std::string> lines;
    std::vector<std::string> frames;
    std::vector<uint8_t> flash;
};

void Replace(std::string& line, const std::string& text, const std::string& by) {
    for (size_t at = line.find(text); at != std::string::npos; at = line.find(text)) {
        line.replace(at, text.size(), by);
    }
}

void TakeLog(const std::vector<std::string>& log, const std::string& folder, RunRecord& record) {
    const std::string portMap = ComPortMapFolder();
    for (std::string line : log) {
        if (line.rfind("-> FE", 0) == 0 || line.rfind("<- FE", 0) == 0) {
            record.frames.push_back(line);
            continue;
        }
        Replace(line, folder, "FOLDER/");
        Replace(line, portMap, "PORTMAP");
        record.lines.push_back(line);
    }
}

struct EquivalenceCase {
    const char* name;
    std::vector<std::string> device;
    size_t imageSize;
    bool withDsp;
};

void WriteFirmwareInto(const TempFolder& folder, UpdateController& controller,
                       const EquivalenceCase& run) {
    folder.Write("AB_V02_15.img", PatternBytes(run.imageSize, 3));
    if (run.withDsp) {
        folder.Write("AB_DSP.dsp", PatternBytes(130, 9));
    }
    ASSERT_TRUE(controller.DiscoverFirmwareFiles());
}

RunRecord RunSimulated(const EquivalenceCase& run) {
    SimulatedDeviceRun simulated;
    simulated.StartDevice(run.device);
    RunRecord record;
    WriteFirmwareInto(simulated.folder, simulated.controller, run);
    record.check = simulated.controller.Check();
    record.result = simulated.controller.Update();
    simulated.controller.JoinWorker();
    simulated.controller.ReleaseDevice();
    record.flash = simulated.StopAndReadFlash();
    TakeLog(simulated.Log(), simulated.folder.Path(), record);
    return record;
}

RunRecord RunOverAPseudoTerminal(const EquivalenceCase& run) {
    StringManager::Instance().LoadFromResource();
    TempFolder folder;
    PortMap ports;
    DevsimProcess devsim;
    RunRecord record;
    if (!devsim.Start(DevsimProcess::Line::Pty, run.device)) {
        ADD_FAILURE() << devsim.Error();
        return record;
    }
    EXPECT_TRUE(ports.Map(SimulatedDeviceRun::kPort, devsim.DevicePath()));
    {
        QueueDispatcher dispatcher;
        RecordingController controller(dispatcher);
        controller.SetProgramDirectory(folder.Path());
        controller.SetSerialPort(SimulatedDeviceRun::kPort);
        WriteFirmwareInto(folder, controller, run);
        record.check = controller.Check();
        record.result = controller.Update();
        controller.JoinWorker();
        controller.ReleaseDevice();
    }
    devsim.Stop();
    record.flash = devsim.ReadFlashDump();
    TakeLog(folder.Lines("TarvikUpdaterLog.txt"), folder.Path(), record);
    return record;
}

class Equivalence : public testing::TestWithParam<EquivalenceCase> {};

// The same update on the simulated clock and in real time over a
// pseudo-terminal to tarvik-devsim: the same check, the same result, the same
// log line for line and frame for frame, and the same flash.
TEST_P(Equivalence, TheSimulatedRunMatchesTheRealOne) {
    const RunRecord simulated = RunSimulated(GetParam());
    const RunRecord real = RunOverAPseudoTerminal(GetParam());
    EXPECT_EQ(simulated.check, real.check);
    EXPECT_EQ(simulated.result, real.result);
    ASSERT_FALSE(real.lines.empty());
    EXPECT_EQ(simulated.lines, real.lines);
    EXPECT_EQ(simulated.frames, real.frames);
    ASSERT_EQ(simulated.flash.size(), real.flash.size());
    EXPECT_TRUE(simulated.flash == real.flash);
}

INSTANTIATE_TEST_SUITE_P(
    Runs, Equivalence,
    testing::Values(
        EquivalenceCase{"NormalPath", {"--rate", "19200", "--new-version", "V2.15"}, 700, true},
        EquivalenceCase{"RefusedBlock", {"--start-in-bios", "--nack", "2:16:3"}, 640, false},
        EquivalenceCase{"RefusedOnceThenTaken", {"--start-in-bios", "--nack", "1:17:1"}, 250, true},
        EquivalenceCase{"RefusedErase", {"--start-in-bios", "--refuse-erase", "1:20"}, 200, false},
        EquivalenceCase{
            "DamagedAnswers", {"--start-in-bios", "--corrupt-crc", "answer"}, 128, false},
        EquivalenceCase{"SilentBootLoader", {"--silent-bios"}, 100, false},
        EquivalenceCase{"NoReturn", {"--start-in-bios", "--no-return"}, 64, false},
        EquivalenceCase{"BackInTheBootLoader", {"--start-in-bios", "--return-in-bios"}, 64, false},
        EquivalenceCase{"LineLost", {"--start-in-bios", "--vanish-after-blocks", "3"}, 640, false}),
    [](const testing::TestParamInfo<EquivalenceCase>& info) { return info.param.name; });

}  // namespace
