# What assistive technology sees of the main window, over AT-SPI under a virtual X server:
# names, roles, the result list's rows, focus order and the menu commands. Skips (77) where
# no X server, D-Bus or AT-SPI can be started.
add_test(NAME accessibility
  COMMAND bash ${PROJECT_SOURCE_DIR}/scripts/check_accessibility.sh ${PROJECT_BINARY_DIR})
set_tests_properties(accessibility PROPERTIES
  LABELS "no-sanitize"
  SKIP_RETURN_CODE 77
  TIMEOUT 180)
