// Test controls of the emulated camera registry behind the SDK stand-in (target pylon_emulation_controls).
//
// Tests add devices, script what their grabs deliver, make operations fail and
// read back an ordered log of what the host did to each device. Reset between
// tests. The service never links these controls. One thread only.
#pragma once

#include <string>
#include <vector>

#include "pylon_standin/emulated_registry.h"
#include "pylon_standin/pylon.h"

namespace pylon_emu {

// Adds an attached device and returns its id (ids rise; enumeration follows them).
int AddDevice(DeviceSpec spec);
// Unplugs the device: it leaves the enumeration and its camera loses it.
void RemoveDevice(int id);
// Forgets every unplugged device with its settings, queued grabs and log (for long runs that unplug
// many); a camera still holding one finds no device, as after unplugging. Its id is not handed out again.
void ForgetRemoved();
// Makes the transport-layer factory hand out no layer.
void FailTransportLayer(bool fail);

// Outcomes are delivered in order, one per RetrieveResult; an empty queue times
// out. While the selected FrameStart trigger is On with source Software, only
// an executed TriggerSoftware releases the next outcome.
void QueueGrab(int id, GrabOutcome outcome);
// Every later call of `operation` on the device throws a GenICam error with
// `description`. Operations: a feature name (written or read), "Open", "Close",
// "StartGrabbing", "StopGrabbing", "RetrieveResult", "CreateDevice".
void ThrowOn(int id, const std::string& operation, const std::string& description);
// Presets a feature, without logging it (an enumeration by its symbol, a number in decimal).
void SetFeature(int id, const std::string& feature, const std::string& value);

// Writes as "Feature=value", then "TriggerSoftware", "StartGrabbing", "StopGrabbing",
// "Open" and "Close", in the order they happened.
std::vector<std::string> Log(int id);
// Empties the device's log (for long runs).
void ClearLog(int id);
// The current value of a feature as text (trigger mode and source of the selected trigger).
std::string Feature(int id, const std::string& feature);
double FloatFeature(int id, const std::string& feature);
bool IsOpen(int id);
bool IsGrabbing(int id);
Pylon::EGrabStrategy LastGrabStrategy(int id);
int RetrieveCount(int id);
unsigned int LastRetrieveTimeout(int id);

bool SdkInitialised();
int TransportLayersHeld();

// Forgets every device and every setting.
void Reset();

}  // namespace pylon_emu
