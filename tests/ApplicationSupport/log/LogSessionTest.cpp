#include "ApplicationSupport/log/LogSession.h"

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ApplicationSupport/log/LogMasking.h"
#include "tests/support/CapturedLog.h"
#include "tests/support/StationFolder.h"
#include "tools/standin/TempDir.h"

namespace mirun {
namespace {

std::vector<std::string> LinesOf(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        const std::size_t end = text.find('\n', start);
        if (end == std::string::npos) {
            lines.push_back(text.substr(start));
            break;
        }
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

TEST(LogSession, ALongLineKeepsItsHeadAndSaysHowMuchItLeftOut) {
    EXPECT_EQ(CapLogLine("short", 16), "short");
    EXPECT_EQ(CapLogLine(std::string(20, 'a'), 16),
              std::string(16, 'a') + " ... [4 bytes left out]");
    // Never inside a character: "ก" is three bytes in UTF-8.
    EXPECT_EQ(CapLogLine("abกข", 4), "ab ... [6 bytes left out]");
    const std::string huge(800 * 1024, 'x');
    EXPECT_EQ(CapLogLine(huge), std::string(kMaxLogLineBytes, 'x') + " ... [" +
                                    std::to_string(huge.size() - kMaxLogLineBytes) +
                                    " bytes left out]");
}

// What a line leaves out is counted as the masking reads it: N always counts the original's
// bytes, with the caller's words before them.
TEST(LogSession, ALineOfALongTextCountsWhatTheOriginalLost) {
    const std::string original(100000, 'x');
    const std::string longWords(2000, 'p');
    const std::size_t shown = kMaxLogLineBytes - longWords.size();
    EXPECT_EQ(LogLineOf(longWords + original),
              longWords + std::string(shown, 'x') + LeftOutNote(original.size() - shown));
    EXPECT_EQ(LogLineOf("Receive Response : " + original),
              "Receive Response : " +
                  std::string(kMaxLogLineBytes - std::string("Receive Response : ").size(), 'x') +
                  LeftOutNote(original.size() + std::string("Receive Response : ").size() -
                              kMaxLogLineBytes));
    // A text its caller masked keeps the masking's count.
    const std::string masked = MaskSecretsForLog(original);
    EXPECT_EQ(LogLineOf("Receive Response : " + masked), "Receive Response : " + masked);
    // An escape that would pass the line's end is left out whole, and counted; so is a
    // character.
    EXPECT_EQ(LogLineOf("aaaaaaaaaa\x1b\x1b", {}, 14), "aaaaaaaaaa\\x1b" + LeftOutNote(1));
    EXPECT_EQ(LogLineOf("aaaaaaaaaaaaกข", {}, 14), "aaaaaaaaaaaa" + LeftOutNote(6));
}

// The station's own words, as its components write them, reach the log as written.
TEST(LogSession, TheStationsOwnLinesReadAsWritten) {
    const char* const lines[] = {
        "Application auto update thread start",
        "Application auto update thread finish",
        "Appdata = /home/officer/.local/share",
        "Current EXE : /home/officer/mirun-station/Pravelo",
        "Current version : 1.0.3.12",
        "Begin check new version",
        "Begin update online version status",
        "Update online version status done.",
        "Application database not found",
        "Found application database",
        "New version : 1.0.4.0",
        "No newer version found",
        "Start download new version : https://update.example.org/Pravelo.zip",
        "Download exists md5 : 9E107D9D372BB6826BD81D3542A419D6",
        "Exist file checksum match no download",
        "Exist file checksum not match redownload",
        "Download file has bad checksum  local = 9E107D9D372BB6826BD81D3542A419D6 remote = "
        "E4D909C290D0FB1CA068FFADDF22CBD0  redownload",
        "Delete file ok",
        "Failed to delete file",
        "Download file seem to be ok",
        "Download status : 200",
        "Download done.",
        "Execute new version upgrade : /home/officer/.local/share/Pravelo.newversion.1.0.4.0.zip",
        "execResult = 0",
        "Auto check new version in 60 Min.",
        "TKavixCurlResource.DoCheckCURLResource : Start",
        "TKavixCURLResource.DoCheckCURLResource : Done",
        "canUpdate curl = False",
        "Create new FSmartCardReaderThread",
        "TSmartCardReaderThread.Execute",
        "RTC DM DoInitializedPCSC",
        "Start FPCSC.Connect",
        "Card Inserted ",
        "SCardEstablishContext succeeded.",
        "SmartCard Reader : Virtual PCD 00 00",
        "Using Reader : Virtual PCD 00 00",
        "Vendor Card ATR : 3B 67 00 00 73 20 00 6C 68 90 00",
        "Y 2026-12-13 10:00:00.123 : SendPduToCard -> Result : 90 00",
        "N 2026-12-13 10:00:00.125 : GET RESPONSE   61 0D",
        "OnError : 2 Code : 80100069",
        "Log done.",
        "SmartCard Active",
        "TFaceSDKThread.Execute",
        "TFaceSDKThread.DoAddLog : Eye Blink Detected",
        "FaceCount = 1",
        "Tracker = 1",
        "FSDK_OpenVideoCamera : 0 cameraHandle = 1",
        "Activate camera : /dev/video0",
        "Object not assigned !!!",
        "Method not found : DoSelectImage",
        "Type not found : MainFormUnit.TMainForm",
        "ExecuteDos : /usr/bin/pkill Tessvor",
        "ExecuteDos Result : 0",
        "Enter process",
        "TWekCloudClientThread.Execute Start",
        "xWekCloudGatewayServerConnectCheckOK = false !",
        "Connection Check OK : 127.0.0.1",
        "Create New TRtcHttpClient for gateway.example.org",
        "URL : https://idp.example.org/idp/api/check_ekyc",
        "Request Image Loop : 3",
        "call /api/process_images : 200",
        "Invalid Public Key Response",
        "Start resolve address : 12/3 หมู่ที่ 5 ถนนพหลโยธิน ตำบลคลองหนึ่ง",
        "Found address pattern : [หมู่ที่ 5]",
        "Found Moo : 5",
        "Wek_Kavix_GetDataSet8099 : Error : the gateway did not answer",
        "Wek_Kavix_UpdateDelta>{\"status\":\"ok\"}",
        "Receive Response : "
        "{\"status\":\"success\",\"data\":{\"status\":true,\"desc\":\"ข้อมูลถูกต้อง\"}}",
        "Receive Response : "
        "{\"status\":\"success\",\"image_quality\":\"A\",\"smartcard_similarity\":91.5}",
        "Payload : {\"hospital_code\":\"10670\",\"organization_code\":\"10670\"}",
        "SendWorkflowRequest : refused, GET https://idp.example.org/x : only POST and PUT are sent",
        "libcurl error 7 (Couldn't connect to server) on POST https://idp.example.org/api",
        "กรุณาเสียบบัตรประชาชนในเครื่องอ่านบัตร",
        // Routines and controls named after a secret.
        "CurlPostWithToken : libcurl error 7 (Couldn't connect to server) on POST "
        "https://notify.example.org/api/notify",
        "TWekRTCFireBase.GetGoogleCloudToken : the token tool is missing : /opt/mirun/oauth2l",
        "TWekRTCFireBase.GetTokenID>{\"status\":\"ok\"}",
        "TWekRTCFireBase.DoPollingPass : 3",
        "TProviderPinCodeEntryForm.CloseButtonClick",
        "WekApplicationUtilClass.OnMormotAuthentificationFailed : 401",
        "SendWorkflowRequest : refused, PUT https://identity.example.org/api/v1/ial/level/ : a "
        "PUT sends no bearer token",
    };
    for (const char* line : lines) {
        EXPECT_EQ(LogLineOf(line), line);
    }
}

// Whoever calls, the line is masked where the session writes it; the caller adds only the
// names secret to it alone.
TEST(LogSession, EveryLineIsMaskedWhereTheSessionWritesIt) {
    test::CapturedLog log;
    MainLog().Message(R"(Receive Response : {"access_token":"PLANTEDtok","status":"ok"})");
    MainLog().Error("set header : Authorization: Bearer PLANTEDbearer");
    MainLog().Message(R"(Payload : {"pin":"4711","password_hash":"PLANTEDhash"})");
    MainLog().Message(R"(Receive Response : {"result":"PLANTEDresult","status":"ok"})", {"result"});
    const auto lines = log.Lines();
    ASSERT_EQ(lines.size(), 4u);
    for (const auto& line : lines) {
        EXPECT_EQ(line.text.find("PLANTED"), std::string::npos) << line.text;
        EXPECT_EQ(line.text.find("4711"), std::string::npos) << line.text;
    }
    EXPECT_EQ(lines[0].text, R"(Receive Response : {"access_token":"***","status":"ok"})");
    EXPECT_TRUE(lines[1].error);
    EXPECT_EQ(lines[3].text, R"(Receive Response : {"result":"***","status":"ok"})");
}

// A text from outside never starts a line of its own or reaches a terminal's controls: one
// call writes one line, in the file as in every sink.
TEST(LogSession, OneCallWritesOneLine) {
    test::StationFolder station;
    ASSERT_TRUE(EnableMainLog("file"));
    test::CapturedLog log;
    const std::string forged =
        "ok\r\n2026-12-13 10:00:00.000 [Main] error: FORGED: officer logged out\r\n";
    const std::string controls =
        std::string("bell\a esc\x1b[2J nul") + '\0' + "del\x7f tab\tc1\xc2\x9b";
    MainLog().Message("Receive Response : " + forged);
    MainLog().Error("GetData : " + controls);
    MainLog().Message("Response>" + std::string("\n\n\n"));
    MainLog().Flush();

    const auto lines = log.Lines();
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0].text,
              "Receive Response : ok\\r\\n2026-12-13 10:00:00.000 [Main] error: FORGED: officer "
              "logged out\\r\\n");
    EXPECT_EQ(lines[1].text, "GetData : bell\\x07 esc\\x1b[2J nul\\x00del\\x7f tab\\tc1\\u009b");
    EXPECT_EQ(lines[2].text, "Response>\\n\\n\\n");

    const auto fileLines = LinesOf(test::ReadFileBytes(station / "Pravelo.log.txt"));
    ASSERT_EQ(fileLines.size(), 3u);
    EXPECT_NE(fileLines[0].find("[Main] info: Receive Response : ok\\r\\n2026"), std::string::npos);
    for (const auto& line : fileLines) {
        for (const char c : line) {
            EXPECT_FALSE((static_cast<unsigned char>(c) < 0x20 || c == 0x7f)) << line;
        }
    }
}

// A line that is already masked goes through the door as it came.
TEST(LogSession, AMaskedTextGoesThroughUnchanged) {
    const char* const texts[] = {
        R"({"access_token":"abc","expires_in":3600,"image1":"QUFBQUFB"})",
        "Authorization: Bearer eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiIxIn0.c2lnbmF0dXJlMTIz",
        "https://user:pw@host.example/a?password=x",
        "Your OTP is 123456",
        "รหัสผ่าน: abcdef",
        R"(<add key="ApiKey" value="k3y"/>)",
        R"({"person_image_jpg_base64":")"
        "QUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFB"
        R"(","laser_code":"JT1234567890"})",
    };
    for (const char* text : texts) {
        const std::string masked = MaskSecretsForLog(text);
        EXPECT_EQ(LogLineOf(masked), masked) << text;
        EXPECT_EQ(LogLineOf("Receive Response : " + masked), "Receive Response : " + masked);
    }
}

TEST(LogSession, TheLogFileIsRotatedAtItsCapAndKeepsItsLatestLines) {
    test::StationFolder station;
    const auto file = station / "Pravelo.log.txt";
    // A generation left by an earlier run is not this run's; a file the log goes on with counts
    // toward its cap.
    std::ofstream(station / "Pravelo.log.txt.2") << "an earlier run\n";
    std::ofstream(file) << std::string(60 * 1024, 'e') << "\n";
    ASSERT_TRUE(EnableMainLog("file", 64 * 1024));
    EXPECT_FALSE(std::filesystem::exists(station / "Pravelo.log.txt.2"));
    const std::string padding(1000, 'y');
    constexpr int kLines = 500;
    for (int i = 0; i < kLines; ++i) {
        MainLog().Message("line " + std::to_string(i) + " " + padding);
    }
    MainLog().Flush();

    // Each generation stays within the cap, and the oldest beyond the kept ones is gone.
    for (const char* name : {"Pravelo.log.txt", "Pravelo.log.txt.1", "Pravelo.log.txt.2"}) {
        ASSERT_TRUE(std::filesystem::exists(station / name)) << name;
        EXPECT_LE(std::filesystem::file_size(station / name), 64u * 1024u) << name;
        EXPECT_EQ(std::filesystem::status(station / name).permissions(),
                  std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    }
    EXPECT_FALSE(std::filesystem::exists(station / "Pravelo.log.txt.3"));

    // The current file begins by saying where the lines before it are, and ends with the
    // latest line; the previous file ends with the line just before its first.
    const auto current = LinesOf(test::ReadFileBytes(file));
    const auto previous = LinesOf(test::ReadFileBytes(station / "Pravelo.log.txt.1"));
    ASSERT_GE(current.size(), 2u);
    ASSERT_FALSE(previous.empty());
    EXPECT_NE(current[0].find("The log file reached its cap of 65536 bytes: the lines before "
                              "this one are in Pravelo.log.txt.1."),
              std::string::npos);
    EXPECT_NE(current.back().find("line " + std::to_string(kLines - 1) + " "), std::string::npos);
    const auto numberOf = [](const std::string& line) {
        const std::size_t at = line.find("line ");
        return std::stoi(line.substr(at + 5));
    };
    EXPECT_EQ(numberOf(previous.back()) + 1, numberOf(current[1]));
}

}  // namespace
}  // namespace mirun
