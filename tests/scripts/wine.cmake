# Kelvane's settings store against Wine's own registry files: a fresh prefix made by wineboot,
# values each side stores read by the other, Wine's other lines kept byte for byte. Skips (77)
# where wine is not installed (bash scripts/deps.sh --wine).
add_test(NAME wine
  COMMAND bash ${PROJECT_SOURCE_DIR}/scripts/check_wine.sh ${PROJECT_BINARY_DIR})
set_tests_properties(wine PROPERTIES
  LABELS "no-sanitize;script"
  SKIP_RETURN_CODE 77
  TIMEOUT 420)
