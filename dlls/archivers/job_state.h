// Shared by the zip and unzip modules: the settings given since Initialise
// and the last job's error and first warning, all under one lock, so that a
// job never sees settings another thread is changing. Each module keeps one.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "archivers.h"
#include "common.h"

namespace lk::archivers {

template <class Settings>
class JobState {
 public:
  // Every setting back to its default, no error or warning.
  int initialise() {
    std::lock_guard lock(mutex_);
    settings_ = Settings{};
    lastError_ = lastWarning_ = 0;
    return LK_AZ_OK;
  }

  // A text setting (given in ANSI); a required one refuses NULL and "".
  int setText(std::string Settings::*field, const char* value, bool required) {
    std::lock_guard lock(mutex_);
    if (required && (!value || !*value)) return fail(LK_AZ_BAD_ARGUMENT);
    settings_.*field = ansiToUtf8(value);
    return LK_AZ_OK;
  }
  // One more text of a list; NULL and "" are refused.
  int addText(std::vector<std::string> Settings::*list, const char* value) {
    std::lock_guard lock(mutex_);
    if (!value || !*value) return fail(LK_AZ_BAD_ARGUMENT);
    (settings_.*list).push_back(ansiToUtf8(value));
    return LK_AZ_OK;
  }
  int setFlag(bool Settings::*field, int on) {
    std::lock_guard lock(mutex_);
    settings_.*field = on != 0;
    return LK_AZ_OK;
  }
  int setNumber(int Settings::*field, int value, int low, int high) {
    std::lock_guard lock(mutex_);
    if (value < low || value > high) return fail(LK_AZ_BAD_ARGUMENT);
    settings_.*field = value;
    return LK_AZ_OK;
  }
  // Refuses a call with an error code, kept as the last error.
  int refuse(int code) {
    std::lock_guard lock(mutex_);
    return fail(code);
  }

  // Runs a job over the settings in a UTF-8 locale: its result, also kept as
  // the last error (an exception counts as a failed write).
  template <class Job>
  int run(Job job) {
    std::lock_guard lock(mutex_);
    lastError_ = lastWarning_ = 0;
    try {
      Utf8Locale utf8;
      return fail(job(settings_));
    } catch (...) {
      return fail(LK_AZ_CANNOT_WRITE);
    }
  }
  // For the running job: a warning, kept when it is the first.
  void warn(int code) {
    if (!lastWarning_) lastWarning_ = code;
  }

  int lastError() {
    std::lock_guard lock(mutex_);
    return lastError_;
  }
  int lastWarning() {
    std::lock_guard lock(mutex_);
    return lastWarning_;
  }

 private:
  int fail(int code) {
    lastError_ = code;
    return code;
  }

  std::mutex mutex_;
  Settings settings_;
  int lastError_ = 0, lastWarning_ = 0;
};

}  // namespace lk::archivers
