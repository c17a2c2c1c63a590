/*
 * Checks how ScanSwitches reads launcher switches from a command-line text into a LauncherState,
 * and how ReadSwitchArea copies a preset switch text out of a program image. A switch is '/' or
 * '-' with one letter in either case, preceded by a space and followed by a space or the end of
 * the text. /s sets launcherSilent, /k sets killParent, and /l takes the next word or quoted text
 * as logPath. ScanSwitches only adds to the state, so scanning the command line and then the
 * switch area combines both, and the first log path found is kept.
 */
#include "launcher/switches.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(ScanSwitches, RecognisesOnlyWholeSwitchesAfterASpace) {
  struct Case {
    const char* text;
    bool silent;
    bool killParent;
  };
  const Case cases[] = {
      {"setup.exe /s", true, false},
      {"setup.exe /S", true, false},
      {"setup.exe -s", true, false},
      {"setup.exe /k", false, true},
      {"setup.exe -K /s", true, true},
      {"setup.exe /sx", false, false},     // a longer word
      {"/s", false, false},                // not preceded by a space
      {"setup.exe /s\t", false, false},    // only a space or the end closes it
      {"setup.exe  /s  /k ", true, true},
      {"\"C:\\my dir\\setup.exe\" /s", true, false},
      {"\"C:\\x /s\\setup.exe\"", false, false},  // '\\' follows the letter
      {"\"C:\\x /s dir\\setup.exe\"", true, false},  // quotes are not special
      {"setup.exe /x /", false, false},
      {"setup.exe -", false, false},
      {"", false, false},
  };
  for (const Case& c : cases) {
    // Each case gets a zeroed state, because ScanSwitches only sets fields and never clears them.
    LauncherState state{};
    ScanSwitches(c.text, state);
    EXPECT_EQ(state.launcherSilent != 0, c.silent) << c.text;
    EXPECT_EQ(state.killParent != 0, c.killParent) << c.text;
  }
}

TEST(ScanSwitches, SourcesAddUp) {
  LauncherState state{};
  ScanSwitches("setup.exe /k", state);
  ScanSwitches(" /s", state);
  // A text without switches leaves the flags set by the earlier calls untouched.
  ScanSwitches("setup.exe", state);
  EXPECT_TRUE(state.launcherSilent);
  EXPECT_TRUE(state.killParent);
}

TEST(ScanSwitches, LogPathIsTheWordOrQuotedTextAfterL) {
  struct Case {
    const char* text;
    const char* logPath;
    bool silent;
  };
  // A path of kPathSize characters is too long to keep, and the scan then records no log path at
  // all rather than a shortened one.
  const std::string tooLong = "setup.exe /l " + std::string(kPathSize, 'x');
  const Case cases[] = {
      {"setup.exe /l run.log", "run.log", false},
      {"setup.exe /L C:\\logs\\run.log /s", "C:\\logs\\run.log", true},
      {"setup.exe -l   run.log", "run.log", false},  // spaces before the path skipped
      {"setup.exe /s /l \"C:\\my logs\\run.log\" /k", "C:\\my logs\\run.log", true},
      {"setup.exe /l \"unclosed path", "unclosed path", false},
      {"setup.exe /l a.log /l b.log", "a.log", false},  // the first one counts
      {"setup.exe /l /s", "", true},                     // a switch is not a path
      {"setup.exe /l -s x.log", "", true},
      {"setup.exe /l", "", false},
      {"setup.exe /l ", "", false},
      {"setup.exe /l \"\"", "", false},
      {"setup.exe /lx run.log", "", false},  // a longer word
      {"setup.exe /l\trun.log", "", false},
      {tooLong.c_str(), "", false},  // a path longer than a path buffer: no log
  };
  for (const Case& c : cases) {
    LauncherState state{};
    ScanSwitches(c.text, state);
    EXPECT_STREQ(state.logPath, c.logPath) << c.text;
    EXPECT_EQ(state.launcherSilent != 0, c.silent) << c.text;
  }
}

// The command line is scanned before the switch area and the first /l seen wins, so a preset path
// applies only when the command line gives none. The preset's /s is still added.
TEST(ScanSwitches, CommandLineLogPathWinsOverTheSwitchArea) {
  LauncherState state{};
  ScanSwitches("setup.exe /l mine.log", state);
  ScanSwitches(" /l preset.log /s", state);
  EXPECT_STREQ(state.logPath, "mine.log");
  EXPECT_TRUE(state.launcherSilent);
  LauncherState presetOnly{};
  ScanSwitches("setup.exe", presetOnly);
  ScanSwitches(" /l preset.log", presetOnly);
  EXPECT_STREQ(presetOnly.logPath, "preset.log");
}

TEST(ReadSwitchArea, StopsAtTheNulOrTheEndOfTheArea) {
  // The image is larger than the switch area, so filling it from kSwitchAreaOffset to the end
  // leaves no NUL inside the area.
  uint8_t image[1100] = {};
  const char preset[] = " /s";
  std::copy(preset, preset + 3, image + kSwitchAreaOffset);
  char text[kSwitchAreaSize];
  ReadSwitchArea(image, text);
  EXPECT_STREQ(text, " /s");

  std::fill(image + kSwitchAreaOffset, image + 1100, uint8_t('x'));
  ReadSwitchArea(image, text);
  // Without a NUL, ReadSwitchArea copies kSwitchAreaSize - 1 characters and ends the copy with a
  // NUL, so text stays within its buffer.
  EXPECT_EQ(std::string(text), std::string(kSwitchAreaSize - 1, 'x'));
}

}  // namespace
