# The Debian package, built from this tree by cpack and checked: fields, layout, launcher,
# desktop entry, copyright, changelog, manual page, AppStream metadata, a clean lintian run, a
# clean purge, --help and --version without a display, and a headless start of the unpacked
# program. lintian alone takes some ten seconds, more on a busy machine.
add_test(NAME package
  COMMAND bash ${PROJECT_SOURCE_DIR}/scripts/check_package.sh ${PROJECT_BINARY_DIR})
set_tests_properties(package PROPERTIES
  LABELS "no-sanitize;script"
  SKIP_RETURN_CODE 77
  TIMEOUT 300
  ENVIRONMENT "KELVANE_PACKAGE_NO_BUILD=1")
