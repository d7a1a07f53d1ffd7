/*
 * Updates or checks several devices by running one tarvik-cli child per device, each started with
 * that device's arguments, its own log and --json. A reader thread per child cuts its output into
 * lines and pushes them onto a shared EventQueue. Run's own thread pops them, hands each line to
 * the device's DeviceProgress and redraws the status lines on a terminal. On a device's end event
 * it joins that reader and waits for the child. At most `jobs` children run at a time,
 * interruptions are passed on to the children, and the run ends with a summary, a retry command
 * for failed devices and an exit status.
 */
#include "cli/multi_device_run.h"

#include <atomic>
#include <deque>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

#include "cli/cli_texts.h"
#include "cli/device_progress.h"
#include "cli/text_table.h"
#include "platform/child_program.h"
#include "platform/host_identity.h"
#include "platform/interruption.h"
#include "platform/monotonic_clock.h"
#include "platform/timed_condition.h"
#include "update/display_text.h"
#include "update/json_line.h"
#include "update/shown_text.h"

namespace {

// This is both how long Pop waits for an event and how often the terminal lines are redrawn, in
// milliseconds.
constexpr uint32_t kRedrawMs = 200;
// The redrawn lines are cut so that none wraps on an 80-column terminal: a
// wrapped line would throw the redraw off by a line.
constexpr size_t kStatusLineWidth = 79;

// A line of one device's output, or the end of it.
struct DeviceEvent {
    // Index into both `devices` and `runs` of SeveralDevices.
    size_t device = 0;
    std::string line;
    // Set only on the last event of a device, pushed after its output has ended.
    bool end = false;
};

// What the reader threads hand to the run's own thread, in order.
class EventQueue {
public:
    // Events of one device stay in the order its reader pushed them; events of different devices
    // interleave.
    void Push(DeviceEvent event) {
        {
            const std::lock_guard<std::mutex> guard(lock);
            events.push_back(std::move(event));
        }
        ready.NotifyAll();
    }
    // Wake makes a waiting Pop return at once, so an interruption is seen without waiting out the
    // timeout.
    void Wake() {
        {
            const std::lock_guard<std::mutex> guard(lock);
            woken = true;
        }
        ready.NotifyAll();
    }
    // The next event within `timeoutMs`; false when none came (or on Wake).
    bool Pop(DeviceEvent& event, uint32_t timeoutMs) {
        std::unique_lock<std::mutex> guard(lock);
        // Returns as soon as an event is queued or Wake was called, otherwise after timeoutMs.
        ready.WaitFor(guard, timeoutMs, [this] { return !events.empty() || woken; });
        // One Pop consumes a Wake even when it also returns an event; the Run loop checks the
        // interruption flags on every turn anyway.
        woken = false;
        if (events.empty()) {
            return false;
        }
        event = std::move(events.front());
        events.pop_front();
        return true;
    }

private:
    std::mutex lock;
    TimedCondition ready;
    std::deque<DeviceEvent> events;
    bool woken = false;
};

// One device's tarvik-cli run and the thread that reads its output.
struct DeviceRun {
    // Held through unique_ptr so its address stays fixed for the reader thread, which keeps a
    // reference to it.
    std::unique_ptr<ChildProgram> child;
    std::thread reader;
    std::string startedUtc;
    // The device's run records its attempt under this id; the record written
    // here for a run that ended without a word completes it.
    std::string recordId;
};

// Runs on the reader thread until Read reports the end of the child's output. Every complete line
// is pushed without its newline or trailing carriage return; e.g. chunks "ab" and "c\r\nd" give
// "abc" and, at the end, "d".
void ReadLines(ChildProgram& child, size_t device, EventQueue& queue) {
    std::string pending;
    std::string chunk;
    while (child.Read(chunk)) {
        pending += chunk;
        for (size_t end = pending.find('\n'); end != std::string::npos;
             end = pending.find('\n')) {
            std::string line = pending.substr(0, end);
            if (!line.empty() && line.back() == '\r') {
                line.pop_back();
            }
            queue.Push({device, std::move(line), false});
            pending.erase(0, end + 1);
        }
    }
    // Output that ends without a newline is still pushed as a last line.
    if (!pending.empty()) {
        queue.Push({device, std::move(pending), false});
    }
    // Each started child's reader pushes exactly one end event, always last, and Finish joins this
    // thread on it.
    queue.Push({device, {}, true});
}

class SeveralDevices {
public:
    // One DeviceProgress per target; nameWidth is the widest shown name, used to align the status
    // lines.
    SeveralDevices(const MultiRunSettings& settings, const std::vector<DeviceTarget>& targets,
                   const std::vector<std::string>& devicePaths, FILE* out)
        : settings(settings), out(out), runs(targets.size()) {
        for (size_t index = 0; index < targets.size(); ++index) {
            devices.emplace_back(targets[index], devicePaths[index], settings.language,
                                 !settings.check);
            nameWidth = std::max(nameWidth, DisplayWidth(ShownSafely(targets[index].Name())));
        }
    }

    int Run() {
        // The second interruption reaches every device's run, which ends at
        // once after saying where it left its device and recording it; this
        // run ends after them, with its summary, and its folder of firmware
        // copies goes.
        const InterruptionWatch watch(
            [this](Interruption interruption) {
                // The callback only stores the signal and wakes the queue; the loop in Run passes
                // the interruption on.
                interrupted.store(interruption);
                queue.Wake();
            },
            [this](Interruption interruption) {
                interruptedAgain.store(interruption);
                queue.Wake();
                // The run of several does not end at once: it waits for its children, which end at
                // once themselves, and then summarises.
                return SecondInterruption::kEndingInOrder;
            });
        // A jobs value of 0 lets all devices run together.
        const size_t jobs = settings.jobs > 0 ? static_cast<size_t>(settings.jobs) : devices.size();
        size_t next = 0;
        size_t running = 0;
        bool passedOn = false;
        bool passedOnAgain = false;
        uint32_t lastDrawMs = MonotonicMilliseconds();
        Draw();
        for (;;) {
            const Interruption stop = interrupted.load();
            // Each interruption is passed on only once, to every child started so far.
            if (stop != Interruption::kNone && !passedOn) {
                passedOn = true;
                for (DeviceRun& run : runs) {
                    if (run.child) {
                        run.child->Interrupt(stop);
                    }
                }
            }
            const Interruption again = interruptedAgain.load();
            // A second interruption is passed on only after the first was, so the children see
            // them in order.
            if (again != Interruption::kNone && passedOn && !passedOnAgain) {
                passedOnAgain = true;
                for (DeviceRun& run : runs) {
                    if (run.child) {
                        run.child->Interrupt(again);
                    }
                }
            }
            // No new device is started once an interruption has come. A device whose start failed
            // does not count as running, so the next one is tried at once.
            while (stop == Interruption::kNone && running < jobs && next < devices.size()) {
                if (Start(next++)) {
                    ++running;
                }
            }
            // The loop ends when nothing runs and either every device was started or an
            // interruption stopped the starting.
            if (running == 0 && (next == devices.size() || stop != Interruption::kNone)) {
                break;
            }
            DeviceEvent event;
            // A timeout or a Wake returns no event; the loop then checks the interruptions again
            // and redraws.
            if (queue.Pop(event, kRedrawMs)) {
                if (event.end) {
                    Finish(event.device);
                    // Each end event belongs to one running child, so `running` drops by exactly
                    // one.
                    --running;
                } else {
                    Show(event.device, event.line);
                }
            }
            const uint32_t now = MonotonicMilliseconds();
            // Unsigned subtraction keeps the 200 ms spacing right even when the millisecond
            // counter wraps around.
            if (settings.terminal && !settings.json && now - lastDrawMs >= kRedrawMs) {
                lastDrawMs = now;
                Draw();
            }
        }
        // One last drawing shows every device's final state before the summary.
        Draw();
        Summarise();
        const Interruption stop = interrupted.load();
        if (stop != Interruption::kNone) {
            // An interruption takes precedence over the devices' outcomes; otherwise one failed
            // device makes the exit status 1.
            return InterruptionExitStatus(stop);
        }
        for (const DeviceProgress& device : devices) {
            if (!device.Succeeded()) {
                return 1;
            }
        }
        return 0;
    }

private:
    bool Start(size_t index) {
        DeviceProgress& device = devices[index];
        // Argument order: the program, the device's own target arguments, the shared settings
        // arguments, then its own --log, --json and, for an update, a fresh --record-id.
        std::vector<std::string> arguments{settings.executable};
        for (const std::string& argument : device.Target().Arguments()) {
            arguments.push_back(argument);
        }
        arguments.insert(arguments.end(), settings.childArguments.begin(),
                         settings.childArguments.end());
        arguments.push_back("--log");
        arguments.push_back(DeviceLogPath(settings.logPath, device.Target()));
        // --json is always passed, so each child speaks in the lines that Show can pass on as JSON
        // objects, whatever the user asked for.
        arguments.push_back("--json");
        DeviceRun& run = runs[index];
        if (!settings.check) {
            // The id lets Record complete the child's history attempt under the same id when the
            // child ends without a result.
            run.recordId = NewHistoryRecordId();
            arguments.push_back("--record-id");
            arguments.push_back(run.recordId);
        }
        const uint32_t now = MonotonicMilliseconds();
        device.Started(now);
        run.startedUtc = UtcNowText();
        run.child = std::make_unique<ChildProgram>();
        const int error = run.child->Start(arguments);
        // A child that cannot start ends its device at once with status -1 and a reason. No reader
        // or end event exists for it, and false keeps it out of the running count.
        if (error != 0) {
            std::string reason = CliTextOf(CliText::kCannotStart, settings.language);
            reason.replace(reason.find("%s"), 2, std::system_category().message(error));
            device.Ended(-1, now, reason);
            Show(index, reason);
            run.child.reset();
            return false;
        }
        ChildProgram& child = *run.child;
        // The reader gets the child by reference; both stay in runs[index] for as long as this
        // object lives.
        run.reader = std::thread([&child, index, this] { ReadLines(child, index, queue); });
        return true;
    }

    void Finish(size_t index) {
        DeviceRun& run = runs[index];
        // The reader has pushed its end event, so the join waits only for that thread to return;
        // Wait then collects the child's exit status.
        run.reader.join();
        const int status = run.child->Wait();
        DeviceProgress& device = devices[index];
        device.Ended(status, MonotonicMilliseconds());
        // Only a device's run that ended without a result, and only for an update, gets the record
        // written here.
        if (device.EndedWithoutResult() && !settings.check) {
            Record(index);
        }
    }

    // The history record of a device's run that ended without writing its own:
    // the attempt is kept, with what is known of it.
    void Record(size_t index) {
        const DeviceProgress& device = devices[index];
        // Starts from the base record that RunDevices prepared with the firmware files, then adds
        // what this device's progress knows.
        UpdateHistoryEntry entry = settings.record;
        entry.started = runs[index].startedUtc;
        entry.ended = UtcNowText();
        entry.host = HostName();
        entry.user = UserName();
        entry.port = device.Target().Name();
        entry.device = device.DevicePath();
        entry.foundAs = device.FoundAs();
        entry.versionBefore = device.VersionBefore();
        entry.result = -1;
        entry.resultName = "NO_RESULT";
        entry.deviceLeft = "unknown";
        // When the child named no log file, the path it was given with --log is used, and the
        // history goes beside it.
        entry.logFile = device.LogFile().empty() ? DeviceLogPath(settings.logPath, device.Target())
                                                 : device.LogFile();
        entry.id = runs[index].recordId;
        const std::string path = HistoryPathBeside(entry.logFile);
        const int error = AppendHistory(path, entry);
        // A history that cannot take the record becomes advice in the summary, not an error
        // status.
        if (error != 0) {
            devices[index].AddAdvice(HistoryProblemText(path, error, settings.language));
        }
    }

    void Show(size_t index, const std::string& line) {
        DeviceProgress& device = devices[index];
        const std::vector<std::string> lines = device.Take(line);
        if (settings.json) {
            const std::string name = JsonQuote(device.Target().Name());
            // Only a line that is a JSON object is carried on as it is.
            if (device.TookAnObject() && line.back() == '}') {
                // Finds the first non-blank character after the opening brace, to tell an empty
                // object from one with fields.
                const size_t body = line.find_first_not_of(" \t", 1);
                Print("{\"device\":" + name + (line[body] == '}' ? "" : ",") + line.substr(1));
            } else {
                // Any other line is wrapped as a MESSAGE notification, so every line printed in
                // JSON mode is one object.
                Print(JsonLine()
                          .Add("device", device.Target().Name())
                          .Add("notification", "MESSAGE")
                          .Add("text", line)
                          .Text());
            }
            return;
        }
        // On a terminal the redrawn status lines show the progress, so single lines are not
        // printed.
        if (settings.terminal) {
            return;
        }
        // Elsewhere each line the progress returns is printed with the device's name in front.
        for (const std::string& text : lines) {
            Print(ShownSafely(device.Target().Name()) + ": " + text);
        }
    }

    void Print(const std::string& line) {
        std::fprintf(out, "%s\n", line.c_str());
        // Flushed after each line, so a reading pipe sees every line as it comes.
        std::fflush(out);
    }

    void Draw() {
        if (!settings.terminal || settings.json) {
            return;
        }
        // After the first drawing the cursor goes up one line per device. Each line is then
        // rewritten from its start with the rest cleared, so the block stays in place.
        if (drawn) {
            std::fprintf(out, "\x1b[%zuA", devices.size());
        }
        const uint32_t now = MonotonicMilliseconds();
        for (const DeviceProgress& device : devices) {
            std::fprintf(out, "\r%s\x1b[K\n",
                         device.StatusLine(now, nameWidth, kStatusLineWidth).c_str());
        }
        std::fflush(out);
        drawn = true;
    }

    void Summarise() {
        if (settings.json) {
            SummariseAsJson();
            return;
        }
        std::string text;
        // A terminal saw one line per device: what a device that did not
        // succeed said at its end (where it left the device, what to do) is
        // told once more in full.
        if (settings.terminal) {
            for (const DeviceProgress& device : devices) {
                if (device.HasStarted() && !device.Succeeded() && !device.ResultDetail().empty()) {
                    text += ShownSafely(device.Target().Name()) + ": " + device.ResultText() + "\n";
                    text += device.ResultDetail() + "\n";
                }
            }
        }
        // One summary row per device, in target order.
        TextTable table(CliTextOf(CliText::kSummaryHeading, settings.language));
        for (const DeviceProgress& device : devices) {
            table.AddRow(device.SummaryRow());
        }
        text += "\n" + table.Text();
        // What a device's run advised (where it left its device, a port gone
        // or in use, what to do, a record the history could not take) stays
        // with the summary.
        for (const DeviceProgress& device : devices) {
            if (device.Advice().empty()) {
                continue;
            }
            // Advice may hold several lines, and each is printed with the device name: "a\nb"
            // gives two prefixed lines, and a trailing newline adds no empty one.
            size_t start = 0;
            while (start < device.Advice().size()) {
                const size_t end = std::min(device.Advice().find('\n', start),
                                            device.Advice().size());
                text += ShownSafely(device.Target().Name()) + ": " +
                        device.Advice().substr(start, end - start) + "\n";
                start = end + 1;
            }
        }
        for (const DeviceProgress& device : devices) {
            if (!device.LogFile().empty()) {
                std::string log = CliTextOf(CliText::kLog, settings.language);
                log.replace(log.find("%s"), 2, device.LogFile());
                text += ShownSafely(device.Target().Name()) + ": " + log + "\n";
            }
        }
        // Empty when every device succeeded, so no retry line is printed then.
        const std::string retry = RetryCommand();
        if (!retry.empty()) {
            text += CliTextOf(CliText::kRetryFailed, settings.language) + "\n  " + retry + "\n";
        }
        std::fputs(text.c_str(), out);
        std::fflush(out);
    }

    // Prints one DEVICE_SUMMARY line per device, then a RUN_SUMMARY line with the failed names and
    // the retry command.
    void SummariseAsJson() {
        for (const DeviceProgress& device : devices) {
            JsonLine line;
            line.Add("device", device.Target().Name())
                .Add("notification", "DEVICE_SUMMARY")
                .Add("devicePath", device.DevicePath())
                .Add("started", device.HasStarted())
                .Add("exitStatus", device.ExitStatus())
                .Add("result", device.Result())
                .Add("resultText", device.ResultText())
                .Add("versionBefore", device.VersionBefore())
                .Add("versionAfter", device.VersionAfter())
                .Add("advice", device.Advice())
                .Add("endedWithoutResult", device.EndedWithoutResult())
                .Add("seconds", static_cast<int>(device.ElapsedMs(MonotonicMilliseconds()) / 1000));
            if (!device.LogFile().empty()) {
                line.Add("logFile", device.LogFile());
            }
            Print(line.Text());
        }
        JsonLine line;
        line.Add("notification", "RUN_SUMMARY");
        // The failed names are built as JSON array text: none gives [], two give ["COM5","COM7"].
        // A comma goes only before entries after the first, and the text is handed to AddRaw
        // rather than added as a string.
        std::string failed = "[";
        for (const DeviceProgress& device : devices) {
            if (!device.Succeeded()) {
                failed += (failed.size() > 1 ? "," : "") + JsonQuote(device.Target().Name());
            }
        }
        line.AddRaw("failed", failed + "]").Add("retry", RetryCommand());
        Print(line.Text());
    }

    // The command that runs the devices that did not succeed again, with the
    // user's own options; empty when every device succeeded.
    std::string RetryCommand() const {
        // Each failed device adds its own target arguments, shell-quoted, after the shared base
        // command. The result is empty when every device succeeded.
        std::string command;
        for (const DeviceProgress& device : devices) {
            if (device.Succeeded()) {
                continue;
            }
            for (const std::string& argument : device.Target().Arguments()) {
                command += " " + ShellQuoted(argument);
            }
        }
        return command.empty() ? command : settings.retryCommand + command;
    }

    // Held by reference, so the settings must outlive this object; RunSeveralDevices keeps it
    // local to the call.
    const MultiRunSettings& settings;
    FILE* out;
    std::vector<DeviceProgress> devices;
    std::vector<DeviceRun> runs;
    EventQueue queue;
    // Written by the interruption callbacks and read by the loop, hence atomic.
    std::atomic<Interruption> interrupted{Interruption::kNone};
    std::atomic<Interruption> interruptedAgain{Interruption::kNone};
    size_t nameWidth = 0;
    // False until the first drawing, so the first one does not move the cursor up.
    bool drawn = false;
};

}  // namespace

// Blocks until every started child has ended and the summary is printed, then returns the run's
// exit status.
int RunSeveralDevices(const MultiRunSettings& settings, const std::vector<DeviceTarget>& targets,
                      const std::vector<std::string>& devicePaths, FILE* out) {
    SeveralDevices run(settings, targets, devicePaths, out);
    return run.Run();
}
