# pqclean: ML-KEM-768 and ML-DSA-65 from PQClean's portable "clean" sources,
# fetched by scripts/setup and never committed. We supply randombytes()
# ourselves (src/crypto/PqRandom.cpp), so PQClean's own is not compiled.
if(NOT EXISTS "${VELLACORT_PQCLEAN_DIR}/crypto_kem/ml-kem-768/clean/kem.c")
  message(FATAL_ERROR "PQClean sources not found in ${VELLACORT_PQCLEAN_DIR}: run scripts/setup first")
endif()
file(GLOB PQCLEAN_MLKEM_SOURCES "${VELLACORT_PQCLEAN_DIR}/crypto_kem/ml-kem-768/clean/*.c")
file(GLOB PQCLEAN_MLDSA_SOURCES "${VELLACORT_PQCLEAN_DIR}/crypto_sign/ml-dsa-65/clean/*.c")
add_library(pqclean STATIC
  ${PQCLEAN_MLKEM_SOURCES}
  ${PQCLEAN_MLDSA_SOURCES}
  "${VELLACORT_PQCLEAN_DIR}/common/fips202.c")
target_include_directories(pqclean SYSTEM PUBLIC "${VELLACORT_PQCLEAN_DIR}/common")
set_target_properties(pqclean PROPERTIES C_STANDARD 99 POSITION_INDEPENDENT_CODE ON)
target_compile_options(pqclean PRIVATE -O3 -w)
# Both schemes use the same header names (params.h, poly.h); their sources
# include them with quotes, which finds each file's own folder first. Our
# wrappers include each scheme's api.h by its path under PQClean's root
# (src/CMakeLists.txt).
# PQClean calls back into randombytes(), which vellacort_pqrandom defines
# (src/crypto/PqRandom.cpp); src/CMakeLists.txt names that link once the
# library exists, so a program that uses only one scheme still links.
