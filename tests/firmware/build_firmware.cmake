# Builds the Arduino card reader's firmware for an Uno, as the Arduino IDE
# builds a sketch: the Arduino core's sources and its SPI library compiled
# for the ATmega328P at 16 MHz, the sketch compiled as C++ after a
# prototype of each of its functions, everything linked into one .elf.
# Run as: cmake -DSKETCH=...ino -DCORE=.../hardware/arduino/avr -DCC=avr-gcc
#   -DCXX=avr-g++ -DOUT=reader.elf -DWORK=dir -P build_firmware.cmake
foreach(v SKETCH CORE CC CXX OUT WORK)
  if(NOT DEFINED ${v})
    message(FATAL_ERROR "build_firmware.cmake needs -D${v}=")
  endif()
endforeach()
file(MAKE_DIRECTORY ${WORK})
set(FLAGS -mmcu=atmega328p -DF_CPU=16000000L -DARDUINO=10807 -DARDUINO_AVR_UNO -DARDUINO_ARCH_AVR -Os
  -ffunction-sections -fdata-sections -I${CORE}/cores/arduino -I${CORE}/variants/standard
  -I${CORE}/libraries/SPI/src)

# The sketch as C++: the core's header, then a prototype of every function
# it defines at the start of a line, then the sketch itself.
file(READ ${SKETCH} text)
string(REGEX MATCHALL "\n(void|byte|int|bool|unsigned int|ICACHE_RAM_ATTR void) [A-Za-z_][A-Za-z0-9_]*\\([^)\n]*\\)[ \t\r]*\n"
  definitions "\n${text}")
set(prototypes "")
foreach(d ${definitions})
  string(STRIP "${d}" d)
  string(REPLACE "ICACHE_RAM_ATTR " "" d "${d}")
  string(APPEND prototypes "${d};\n")
endforeach()
file(WRITE ${WORK}/sketch.cpp "#include <Arduino.h>\n${prototypes}#line 1 \"${SKETCH}\"\n${text}")

file(GLOB c_sources ${CORE}/cores/arduino/*.c)
file(GLOB cxx_sources ${CORE}/cores/arduino/*.cpp)
file(GLOB asm_sources ${CORE}/cores/arduino/*.S)
# The String class needs a newer C library's float limits than Debian's
# avr-libc has; the firmware does not use it.
list(FILTER cxx_sources EXCLUDE REGEX "WString\\.cpp$")
list(APPEND cxx_sources ${CORE}/libraries/SPI/src/SPI.cpp ${WORK}/sketch.cpp)
set(objects "")
foreach(s ${c_sources} ${cxx_sources} ${asm_sources})
  get_filename_component(name ${s} NAME)
  set(o ${WORK}/${name}.o)
  if(s MATCHES "\\.c$")
    set(command ${CC} ${FLAGS} -std=gnu11 -c ${s} -o ${o})
  elseif(s MATCHES "\\.S$")
    set(command ${CC} ${FLAGS} -x assembler-with-cpp -c ${s} -o ${o})
  else()
    set(command ${CXX} ${FLAGS} -std=gnu++11 -fno-exceptions -fno-threadsafe-statics -c ${s} -o ${o})
  endif()
  execute_process(COMMAND ${command} RESULT_VARIABLE failed ERROR_VARIABLE why)
  if(failed)
    message(FATAL_ERROR "the reader's firmware: ${name} did not build:\n${why}")
  endif()
  list(APPEND objects ${o})
endforeach()
execute_process(COMMAND ${CC} -mmcu=atmega328p -Os -Wl,--gc-sections -o ${OUT} ${objects} -lm
  RESULT_VARIABLE failed ERROR_VARIABLE why)
if(failed)
  message(FATAL_ERROR "the reader's firmware did not link:\n${why}")
endif()
