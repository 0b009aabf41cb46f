# Cross build for the PC-9801 under MS-DOS with a DJGPP cross compiler
# (i586-pc-msdosdjgpp-g++, C++20). Use with
#   cmake -S . -B BUILD-pc98 -DCMAKE_TOOLCHAIN_FILE=cmake/djgpp.cmake \
#         -DQOR_PLATFORM=pc98 -DQOR_HOST=portable -DQOR_TESTS=OFF -DQOR_BENCH=OFF
# DJGPP_PREFIX names another installation's compiler prefix.
set(CMAKE_SYSTEM_NAME Generic)
set(CMAKE_SYSTEM_PROCESSOR i586)
set(DJGPP_PREFIX "i586-pc-msdosdjgpp" CACHE STRING "Prefix of the DJGPP cross tools")
set(CMAKE_CXX_COMPILER ${DJGPP_PREFIX}-g++)
set(CMAKE_AR ${DJGPP_PREFIX}-ar CACHE FILEPATH "")
set(CMAKE_RANLIB ${DJGPP_PREFIX}-ranlib CACHE FILEPATH "")
set(CMAKE_EXECUTABLE_SUFFIX .exe)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
