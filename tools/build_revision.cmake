# Writes the source revision of this build into a C++ file, rewriting it only
# when the revision changed. An unpacked source distribution names its
# revision in BUILD_REVISION (git there could only tell an enclosing
# checkout's); outside both the revision is all zeros.
# Inputs: SOURCE_DIR, OUTPUT.
if(EXISTS "${SOURCE_DIR}/BUILD_REVISION")
  file(STRINGS "${SOURCE_DIR}/BUILD_REVISION" revision LIMIT_COUNT 1)
  set(status 0)
else()
  execute_process(
    COMMAND git -C "${SOURCE_DIR}" rev-parse HEAD
    OUTPUT_VARIABLE revision
    OUTPUT_STRIP_TRAILING_WHITESPACE
    ERROR_QUIET
    RESULT_VARIABLE status)
endif()
if(NOT status EQUAL 0 OR NOT revision MATCHES "^[0-9a-f]+$")
  set(revision "")
endif()
string(LENGTH "${revision}" length)
if(NOT length EQUAL 40)
  set(revision "0000000000000000000000000000000000000000")
endif()
set(content "// Generated at build time.\n#include \"provenance/provenance.hpp\"\n\nnamespace tavolin::effective_config {\nconst char kEngineBuild[] = \"${revision}\";\n}\n")
if(EXISTS "${OUTPUT}")
  file(READ "${OUTPUT}" current)
else()
  set(current "")
endif()
if(NOT current STREQUAL content)
  file(WRITE "${OUTPUT}" "${content}")
endif()
