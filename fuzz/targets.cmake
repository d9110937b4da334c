# The fuzz targets, by name: fuzz/NAME_fuzz.cpp, each with its kept corpus
# in tests/fuzz_corpus/NAME and the inputs of faults found by fuzzing in
# tests/fuzz_regressions/NAME (known faults not mended yet: .../known/NAME).
set(KEP_FUZZ_TARGETS listing csource run lists)
set(KEP_FUZZ_DIR ${PROJECT_SOURCE_DIR}/fuzz)

# kep-pdf's targets, which link its render library alone (never kep_core);
# built when kep-pdf is.
set(KEP_RENDER_FUZZ_TARGETS render)
