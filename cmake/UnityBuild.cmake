# Every target is compiled a few sources at a time, each batch as one
# translation unit: the test programs and the libraries include the same heavy
# headers (GoogleTest, the standard library, Qt) and instantiate the same
# templates in every source, and the sanitizer trees pay for each copy. The
# build time of a tree falls by about a third. Switch it off to compile a
# single source on its own while working on it.
option(TARVIK_UNITY_BUILD "Compile the sources of each target in batches" ON)
set(CMAKE_UNITY_BUILD ${TARVIK_UNITY_BUILD})
set(CMAKE_UNITY_BUILD_BATCH_SIZE 8)
