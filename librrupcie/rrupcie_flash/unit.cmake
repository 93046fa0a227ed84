# The PCIe units share the request check of rrupcie_helpers.
target_include_directories(${UNIT_TARGET} PRIVATE ${PROJECT_SOURCE_DIR}/librrupcie/rrupcie_helpers)
