# The flash programming procedure is shared with the PCIe flash unit.
target_include_directories(${UNIT_TARGET} PRIVATE ${PROJECT_SOURCE_DIR}/librrupcie/rrupcie_flash)
