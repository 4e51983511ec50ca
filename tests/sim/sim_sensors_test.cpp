// The simulated sensors' protocols, byte for byte and message for message,
// without any terminal in between.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>

#include "sensor_float.h"
#include "sensor_word.h"
#include "serial_sensor.h"
#include "usb_sensor.h"

namespace {

using namespace std::string_literals;

// Reads the four bytes that start at `at` as a big-endian word, first byte highest, and converts
// it with floatTalvekToIeee. For example, "\x01\x40\x00\x00" gives 0x01400000. bytes.at throws if
// fewer than four bytes remain, so a reply that is too short fails the test instead of being read
// past its end.
float wordValue(const std::string& bytes, std::size_t at = 0) {
  std::uint32_t word = 0;
  for (std::size_t i = 0; i < 4; ++i) word = (word << 8) | static_cast<unsigned char>(bytes.at(at + i));
  return floatTalvekToIeee(word);
}

// The simulator's own float encoding against words worked out by hand:
// M * 2^(E - 23) with a signed 8-bit E and a signed 24-bit M.
TEST(SimSerialSensor, EncodesFixedWords) {
  struct Case {
    float value;
    std::uint32_t word;
  };
  // Worked example: 25.0 gives 0x05640000, which is exponent 5 and mantissa 0x640000 = 6553600,
  // and 6553600 * 2^(5 - 23) = 6553600 / 262144 = 25. For -0.5 the exponent is 0 and 0xC00000 is
  // -0x400000 as a signed 24-bit value, so the value is -4194304 / 2^23.
  const Case cases[] = {
      {0.0F, 0x00000000U},
      {1.0F, 0x01400000U},       // 0x400000 * 2^(1 - 23)
      {-1.0F, 0x01C00000U},      // the mantissa's two's complement
      {-0.5F, 0x00C00000U},
      {25.0F, 0x05640000U},
      {199.99F, 0x0863FEB8U},
      {0.001F, 0xF7418937U},     // exponent -9
      {1e38F, 0x7F4B3B4CU},
      {3e-39F, 0x81415590U},     // below the smallest normal single
      {std::numeric_limits<float>::infinity(), 0x7F7FFFFFU},
      {-std::numeric_limits<float>::infinity(), 0x7F800001U},
      {std::numeric_limits<float>::quiet_NaN(), 0x00800000U},
  };
  for (const Case& c : cases) {
    // Streams the input value into the failure message, so a failing row shows which value it was.
    EXPECT_EQ(sim::encodeSensorWord(c.value), c.word) << c.value;
  }
}

TEST(SimSerialSensor, IdentityLayout) {
  SerialSensor sut("C604");
  sut.maxPower = 1000.0F;
  sut.minPower = 0.5F;
  const std::string id = sut.identity();
  // The layout checked here is the model in bytes 0-7, the version in bytes 8-12, a 16-byte field
  // of command letters at 16, the maximum power word at 32 and the minimum power word at 36; bytes
  // 13-15 are not checked.
  ASSERT_EQ(id.size(), 40U);
  EXPECT_EQ(id.substr(0, 8), "C604\xFF\xFF\xFF\xFF"s) << "model padded with 0xFF";
  EXPECT_EQ(id.substr(8, 5), "V2.10");
  EXPECT_EQ(id.substr(16, 16), "F R H T S I Z   ");
  EXPECT_EQ(wordValue(id, 32), 1000.0F) << "maximum power, not squared";
  EXPECT_EQ(wordValue(id, 36), 0.5F);
  // Sensor float words as the meter's own conversion defines them.
  EXPECT_EQ(SerialSensor_word(1.0F), "\x01\x40\x00\x00"s);
  // 0x07640000 is 6553600 * 2^(7 - 23) = 6553600 / 65536 = 100.
  EXPECT_EQ(SerialSensor_word(100.0F), "\x07\x64\x00\x00"s);
}

TEST(SimSerialSensor, AnswersEachCommandByteForByte) {
  SerialSensor sut("C604", "12-345678");
  sut.readings = {100.0F, 0.25F, 433.92F, 31.5F};
  struct Case {
    std::string sent;
    std::string expected;  // empty: checked as a reading below
  };
  // The memory address is the third byte. The serial number "12-345678" answers from 0x30 upward:
  // '1' at 0x30, '-' at 0x32 and '8' at 0x38, its ninth character. Each reply is that byte
  // followed by a zero byte.
  const Case cases[] = {
      {"S", "S"},
      {"Z\x04\x30"s, "1\0"s},
      {"Z\x04\x32"s, "-\0"s},
      {"Z\x04\x38"s, "8\0"s},
      {"Z\x04\x39"s, "\xFF\0"s},  // beyond the serial number: erased memory
      {"?x", ""},                // unknown bytes are dropped
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sent);
    std::string input = c.sent;
    EXPECT_EQ(sut.respond(input), c.expected);
    // respond takes the input by reference and removes every byte it has handled, including the
    // dropped unknown ones.
    EXPECT_TRUE(input.empty());
  }
  std::string input = "FRHT";
  const std::string reply = sut.respond(input);
  // Four reading letters give four 4-byte words. The second word, 0.5, is the square root of the
  // second reading, 0.25, and the last two readings come back unchanged.
  ASSERT_EQ(reply.size(), 16U);
  EXPECT_FLOAT_EQ(wordValue(reply, 0), 10.0F) << "square root of the forward power";
  EXPECT_FLOAT_EQ(wordValue(reply, 4), 0.5F);
  EXPECT_NEAR(wordValue(reply, 8), 433.92F, 1e-4F);
  EXPECT_FLOAT_EQ(wordValue(reply, 12), 31.5F);
}

TEST(SimSerialSensor, MemoryReadWaitsForItsThirdByte) {
  SerialSensor sut;
  std::string input = "SZ\x04"s;
  EXPECT_EQ(sut.respond(input), "S");
  // An incomplete command stays in the buffer and is not answered. The caller appends the bytes
  // that arrive later and calls respond again.
  EXPECT_EQ(input, "Z\x04"s);
  input += '\x31';
  EXPECT_EQ(sut.respond(input), "0\0"s);
}

TEST(SimSerialSensor, Faults) {
  SerialSensor sut;
  std::string input = "SF";
  sut.fault = SerialFault::shortReply;
  // Without the fault the reply would be 1 + 4 = 5 bytes. With it, each reply loses one byte, so 0
  // + 3 = 3.
  EXPECT_EQ(sut.respond(input).size(), 3U) << "S loses its byte, F one of four";
  input = "SFI";
  sut.fault = SerialFault::silent;
  EXPECT_EQ(sut.respond(input), "");
  // A silent sensor still consumes its input, so the next call does not see the same bytes again.
  EXPECT_TRUE(input.empty());
}

TEST(SimUsbSensor, SettingsReadBackAndRangeErrors) {
  UsbSensor sut("P804");
  EXPECT_EQ(sut.handle("SENS:FREQ 433.5"), std::nullopt);
  EXPECT_EQ(sut.handle("SENS:FREQ?"), "433.5\n");
  EXPECT_EQ(sut.handle("TRIG:DEL 5e-08"), std::nullopt);
  EXPECT_EQ(sut.handle("TRIG:DEL?"), "5e-08\n");
  EXPECT_EQ(sut.handle("TRIG:SLOP NEG"), std::nullopt);
  EXPECT_EQ(sut.handle("TRIG:SLOP?"), "NEG\n");
  // Setting commands return nullopt and queries return text ending in a line feed. None of the
  // valid settings above queued an error.
  EXPECT_EQ(sut.errorCount(), 0U);

  struct Case {
    const char* message;
    int code;
  };
  const Case cases[] = {
      {"SENS:FREQ 99999", -222}, {"SENS:PER 2", -222},     {"CALC:STAT1:BEG:DEL -1.5", -222},
      {"SENS:FREQ:AUTO 2", -222}, {"SENS:FREQ abc", -104}, {"TRIG:SOUR BUS", -224},
      {"NO:SUCH", -113},          {"*STB? 1", -108},       {"PNP:FILE:BLOC:NUMB 99", -222},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    EXPECT_EQ(sut.handle(c.message), std::nullopt);
    // Each rejected message queues exactly one entry. The SYST:ERR? that follows removes it, so
    // the count is 1 again for every case.
    EXPECT_EQ(sut.handle("SYST:ERR:COUN?"), "1\n");
    const auto entry = sut.handle("SYST:ERR?");
    ASSERT_TRUE(entry);
    // Only the error code before the comma is compared, not the message text.
    EXPECT_EQ(entry->substr(0, entry->find(',')), std::to_string(c.code));
  }
  EXPECT_EQ(sut.handle("SENS:FREQ?"), "433.5\n") << "a rejected value changes nothing";
  EXPECT_EQ(sut.handle("SYST:ERR?"), "0,\"No error\"\n");
}

TEST(SimUsbSensor, StatusByteErrorQueueAndReset) {
  UsbSensor sut;
  EXPECT_EQ(sut.handle("*STB?"), "16\n") << "never 0, or the meter would wait for ever";
  sut.pushError(-100, "Command error");
  sut.readings.questionable = 0x200;
  // 28 = 16 + 4 + 8: the pushed error and the questionable condition each add one bit to the
  // status byte.
  EXPECT_EQ(sut.handle("*STB?"), "28\n");
  // 0x200 written in decimal.
  EXPECT_EQ(sut.handle("STAT:QUES:COND?"), "512\n");
  sut.handle("SENS:FREQ 100");
  sut.handle("*RST");
  // *RST restores the frequency to 1000 even after a setting of 100.
  EXPECT_EQ(sut.handle("SENS:FREQ?"), "1000\n");
  EXPECT_EQ(sut.handle("SYST:ERR:COUN?"), "1\n") << "*RST keeps the error queue";
  sut.handle("*CLS");
  EXPECT_EQ(sut.handle("SYST:ERR:COUN?"), "0\n");
  for (int i = 0; i < 12; ++i) sut.pushError(-200 - i);
  EXPECT_EQ(sut.errorCount(), 10U);
  for (int i = 0; i < 9; ++i) sut.handle("SYST:ERR?");
  // Twelve errors go into a queue that holds ten. After nine reads of -200 to -208, the tenth slot
  // holds the overflow entry instead of -209.
  EXPECT_EQ(sut.handle("SYST:ERR?"), "-350,\"Queue overflow\"\n");
}

TEST(SimUsbSensor, ModelsDifferInCapabilities) {
  UsbSensor p803("P803");
  UsbSensor p804("P804");
  EXPECT_FALSE(p803.extended());
  EXPECT_TRUE(p804.extended());
  for (const char* message : {"SENS:PER 0.01", "TRIG:LEV:AUTO 0", "CALC:STAT1:ENAB 1", "SENS:SWE:TIME:AUTO 0"}) {
    SCOPED_TRACE(message);
    p803.handle(message);
    // The first four characters of the reply are compared with -113, the code that the settings
    // test expects for an unknown header; value_or("") makes a missing reply fail the comparison.
    EXPECT_EQ(p803.handle("SYST:ERR?").value_or("").substr(0, 4), "-113");
    p804.handle(message);
    EXPECT_EQ(p804.handle("SYST:ERR:COUN?"), "0\n");
  }
  EXPECT_EQ(p803.handle("SENS:PER?"), std::nullopt) << "an unknown query has no reply";
  // Without any readings set, the P803 answers this gate query with 0.5.
  EXPECT_EQ(p803.handle("FETC:GATE:MEAN?"), "0.5\n");
  EXPECT_EQ(p803.handle("FETC:STAT1:MEAN?"), std::nullopt);
}

TEST(SimUsbSensor, FetchesInTheirWireUnits) {
  UsbSensor sut;
  sut.readings.forward = 12.5F;
  sut.readings.frequency = 433.92e6F;
  sut.readings.period = 1e-3F;
  sut.readings.width = 2.5e-5F;
  sut.readings.states[2] = {1.0F, 2.0F, 0.5F};
  EXPECT_EQ(sut.handle("FETC:FORW:AVER?"), "12.5\n");
  // The expectation is built with UsbSensor_number, so only the unit conversion is tested, not how
  // the number is formatted: 433.92e6 Hz gives 433.92, and 1e-3 s gives 1000 µs.
  EXPECT_EQ(sut.handle("FETC:FREQ?"), UsbSensor_number(433.92e6F / 1e6F) + "\n") << "MHz";
  EXPECT_EQ(sut.handle("FETC:PER?"), UsbSensor_number(1e-3F * 1e6F) + "\n") << "microseconds";
  EXPECT_EQ(sut.handle("FETC:WIDT?"), UsbSensor_number(2.5e-5F * 1e6F) + "\n");
  // The suffix starts at 1: STAT3 reads states[2].
  EXPECT_EQ(sut.handle("FETC:STAT3:MAX?"), "2\n");
  EXPECT_EQ(sut.handle("fetc:stat3:min?"), "0.5\n") << "headers in any case";
}

TEST(SimUsbSensor, PlugAndPlayFileInBlocks) {
  UsbSensor sut;
  const std::string& file = sut.pnpFile();
  ASSERT_GT(file.size(), 1024U) << "spans several blocks";
  EXPECT_NE(file.find("Configuration.MaximumPulsePeriod"), std::string::npos);
  EXPECT_EQ(sut.handle("PNP:AVA?"), "1\n");
  EXPECT_EQ(sut.handle("PNP:FILE:SIZE?"), std::to_string(file.size()) + "\n");
  const int total = std::stoi(sut.handle("PNP:FILE:BLOC:TOT?").value());
  std::string joined;
  // Block numbers start at 1 and run up to the total that PNP:FILE:BLOC:TOT? reports.
  for (int n = 1; n <= total; ++n) {
    sut.handle("PNP:FILE:BLOC:NUMB " + std::to_string(n));
    const std::string block = sut.handle("PNP:FILE:BLOC:DATA?").value();
    ASSERT_EQ(block.substr(0, 2), "#3");
    const std::size_t length = std::stoul(block.substr(2, 3));
    // Each block is "#3", a three-digit length, the data and a line feed. For example, 512 data
    // bytes come as "#3512" followed by 512 bytes and "\n", which is 5 + 512 + 1 bytes.
    ASSERT_EQ(block.size(), 5 + length + 1);
    EXPECT_EQ(block.back(), '\n');
    joined += block.substr(5, length);
  }
  EXPECT_EQ(joined, file);
}

TEST(SimUsbSensor, Faults) {
  UsbSensor sut;
  sut.fault = UsbFault::shortReply;
  EXPECT_EQ(sut.handle("*OPC?"), "1") << "the line feed is lost";
  EXPECT_EQ(sut.handle("SYST:IDEN:MOD?"), "P8");
  sut.fault = UsbFault::opcNever;
  EXPECT_EQ(sut.handle("*OPC?"), "0\n");
  sut.fault = UsbFault::silent;
  EXPECT_EQ(sut.handle("*OPC?"), std::nullopt);
  // All three *OPC? messages are counted, including the one the silent sensor never answered.
  EXPECT_EQ(sut.received("*OPC?"), 3);
}

TEST(SimUsbSensor, CountsABoundedNumberOfHeaders) {
  UsbSensor sut;
  EXPECT_EQ(sut.handle("*OPC?"), "1\n");
  for (int i = 0; i < 10000; ++i) sut.handle("JUNK" + std::to_string(i));
  EXPECT_EQ(sut.received("JUNK0"), 1);
  // The table of headers has a limit, so ten thousand distinct unknown headers cannot grow it
  // without end.
  EXPECT_EQ(sut.received("JUNK9999"), 0) << "not counted once the table is full";
  EXPECT_EQ(sut.handle("*OPC?"), "1\n");
  EXPECT_EQ(sut.received("*OPC?"), 2) << "headers already counted still are";
}

}  // namespace

// Numbered readings for tests: each forward reading answered is one step
// more than the one before; a silent sensor answers nothing and counts
// nothing.
TEST(SimSensors, AForwardStepNumbersEveryForwardReading) {
  SerialSensor serial;
  serial.readings.forward = 4.0F;
  serial.readings.forwardStep = 5.0F;
  std::string input = "FRF";
  const std::string reply = serial.respond(input);
  ASSERT_EQ(reply.size(), 12U);
  EXPECT_FLOAT_EQ(wordValue(reply, 0), 2.0F);  // square root of 4
  // After answering, each F adds the step to the forward reading: it answers 2 from 4, so the
  // reading becomes 9; R does not step it; the second F answers 3 from 9, so the reading becomes
  // 14.
  EXPECT_FLOAT_EQ(wordValue(reply, 8), 3.0F);  // of 9
  serial.fault = SerialFault::silent;
  input = "F";
  EXPECT_EQ(serial.respond(input), "");
  // The silent F is neither answered nor counted, so the reading stays at 14 and does not reach
  // 19.
  EXPECT_FLOAT_EQ(serial.readings.forward, 14.0F);

  UsbSensor usb;
  usb.readings.forward = 1.0F;
  usb.readings.forwardStep = 1.0F;
  EXPECT_EQ(usb.handle("FETC:FORW:AVER?"), "1\n");
  // Only forward readings step; a reflected query between them leaves the next forward answer at
  // 2.
  EXPECT_EQ(usb.handle("FETC:REFL:AVER?"), "0.01\n");
  EXPECT_EQ(usb.handle("FETC:FORW:AVER?"), "2\n");
}
