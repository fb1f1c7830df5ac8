// The agent's start-up helpers: command line, what a second start tells the
// running copy, settings from the phone and the environment, message boxes.
#pragma once

#include <string>

#include "Agent.h"
#include "DeviceFolder.h"

namespace plx::agent {

enum class StartCommand { Disconnect, Close, RemoteStart, Show };

// The whole command line after the program name, compared without regard to
// case: "0", "1", "RemoteStart", anything else (also empty).
StartCommand ParseCommandText(std::u16string_view text);
StartCommand ParseCommandLine(int argc, char** argv);

// A second start: "0" disconnects the running copy, "1" closes it,
// "RemoteStart" makes it connect, anything else makes it connect and come to
// the front. A copy that holds the lock but does not answer is left alone.
void TellRunningCopy(const phone::DeviceFolder& device, StartCommand command);

// Platform flags, partner host, infrared folder and the test-only overrides.
AgentSettings MakeSettings(const phone::DeviceFolder& device, bool remoteStart);

// PLX_AGENT_FIXED_CLOCK, for tests.
void ApplyTestClock();

// Qt's offscreen platform when there is no display, so the agent runs anywhere.
void UseOffscreenWithoutDisplay();

// Error boxes (error icon, default caption) through the current presenter;
// without a display they go to standard error and the log.
Agent::ErrorBox MakeErrorBox();

}  // namespace plx::agent
