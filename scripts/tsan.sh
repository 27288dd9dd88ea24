#!/usr/bin/env bash
# Builds the suites that start threads with ThreadSanitizer and runs them: the engine client,
# the game's analysis, the controller, the computer player, the window (offscreen), and the
# remote engine with dovella-bridge (whose own process is built the same way). A
# reported race fails the run. Qt is not built with ThreadSanitizer, so races inside Qt's own
# libraries and Qt's hand-over of queued calls are suppressed (scripts/tsan.supp); nothing of
# the project's code is.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
cmake -S . -B build/tsan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DDOVELLA_TSAN=ON \
  -DDOVELLA_BUILD_BENCH=OFF >/dev/null
cmake --build build/tsan --target dovella_core_tests dovella_gui_tests dovella_bridge_tests dovella-engine \
  dovella-scripted-engine dovella-bridge

export TSAN_OPTIONS="halt_on_error=1 abort_on_error=1 second_deadlock_stack=1 suppressions=$PWD/scripts/tsan.supp ${TSAN_OPTIONS:-}"
export QT_QPA_PLATFORM=offscreen
export DOVELLA_DATA_DIR=$PWD/build/tsan/share/dovella

core='EngineBackend*:EngineTest*:GameAnalysis*:ControllerTest*:ContributeTest*:AI*:Strategies*:HumanProfiles*:HandicapAdvantage*'
# The window's suites, without the tours: they wait for the built-in engine's network to
# analyse whole games, which under the sanitizer takes longer than their time limits.
gui='MainWindowTest*:FailureReports*:WindowKeysTest*:AnalysisMenuTest*:GameReportViewTest*:BusyEngineTest*:ControlsPanelTest*:MoveTreeTest*:ContributeWindowTest*'
status=0
build/tsan/bin/dovella_core_tests --gtest_filter="$core" --gtest_brief=1 || status=1
build/tsan/bin/dovella_gui_tests --gtest_filter="$gui" --gtest_brief=1 || status=1
build/tsan/bin/dovella_bridge_tests --gtest_brief=1 || status=1
exit $status
