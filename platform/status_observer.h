// Lets a container watch the controls' status texts (kv2view prints them when headless).
#pragma once

using StatusObserver = void (*)(const char* text);
// Installs the observer (null removes it). Called from any thread, so it must be quick and
// thread-safe.
void SetStatusObserver(StatusObserver observer);
// Reports a status text that was just stored.
void PublishStatusText(const char* text);
