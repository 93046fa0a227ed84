# The converters are written for AVX2 (256-bit integer shuffles and conversions); only this
# unit is built for it. No FMA: every product is rounded on its own, as the narrow path does.
target_compile_options(${UNIT_TARGET} PRIVATE -mavx2 -mno-fma)
