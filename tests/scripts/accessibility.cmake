# The whole task by keyboard over AT-SPI under a virtual X server with Openbox, listening to what
# assistive technology is told: names, roles and labels, focus order, the risk warning, the status
# bar's announcements, keep marks as checked cells, the report as a new table, the about box and
# quitting; and the status and count labels of a search held under way (kelvane_held_window) and
# its stop. Skips (77) where no X server, D-Bus or AT-SPI can be started.
add_executable(kelvane_held_window ${CMAKE_CURRENT_SOURCE_DIR}/app/held_window_main.cpp)
target_link_libraries(kelvane_held_window PRIVATE kelvane_ui kelvane_warnings)
add_test(NAME accessibility
  COMMAND bash ${PROJECT_SOURCE_DIR}/scripts/check_accessibility.sh ${PROJECT_BINARY_DIR})
set_tests_properties(accessibility PROPERTIES
  LABELS "no-sanitize;script"
  SKIP_RETURN_CODE 77
  TIMEOUT 240
  ENVIRONMENT "KELVANE_A11Y_HELD_PROGRAM=$<TARGET_FILE:kelvane_held_window>")
