// The shapes in which servers, libraries and people write secrets, each with a planted secret
// that must not survive the masking and, where it matters, the text beside it that must.
#include <string>

#include <gtest/gtest.h>

#include "ApplicationSupport/log/LogMasking.h"

namespace mirun {
namespace {

struct Planted {
    const char* text;
    const char* secret;
    // Text after the secret that the log must still show ("" for none).
    const char* kept = "";
};

template <std::size_t N>
void ExpectMasked(const Planted (&rows)[N]) {
    for (const Planted& row : rows) {
        const std::string masked = MaskSecretsForLog(row.text);
        EXPECT_EQ(masked.find(row.secret), std::string::npos) << row.text << "\n -> " << masked;
        EXPECT_NE(masked.find(row.kept), std::string::npos) << row.text << "\n -> " << masked;
        // The log's door masks every line again: a masked text goes through unchanged.
        EXPECT_EQ(MaskSecretsForLog(masked), masked) << row.text;
    }
}

TEST(LogMaskingShapes, NamesOfSecretsAsServersWriteThem) {
    const Planted rows[] = {
        // Words the names are made of.
        {R"({"pwd":"Gr33nTea"})", "Gr33nTea"},
        {R"({"user":"u","pass":"Gr33nTea","port":5432})", "Gr33nTea", R"("port":5432)"},
        {R"({"passcode":"483920"})", "483920"},
        {R"({"passphrase":"correct horse battery staple"})", "horse battery"},
        {R"({"new_pin":"5512","confirm_pin":"5512"})", "5512"},
        {R"({"totp":"918273","mfaCode":"552211","verification_code":"884422"})", "918273"},
        {R"({"mfaCode":"552211"})", "552211"},
        {R"({"verification_code":"884422","sms_code":"123123"})", "884422"},
        {R"({"sms_code":"123123"})", "123123"},
        {R"({"authorization_code":"SplxlOBeZQQYbYS6WxSbIA"})", "SplxlOBeZQQYbYS6WxSbIA"},
        {R"({"code_verifier":"dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk"})", "dBjftJeZ4CVP"},
        {R"({"client_assertion":"xAssertion9","client_assertion_type":"jwt-bearer"})",
         "xAssertion9", "jwt-bearer"},
        {R"({"signature":"c2lnbmF0dXJl99"})", "c2lnbmF0dXJl99"},
        {R"({"sig":"Zm9vYmFy77"})", "Zm9vYmFy77"},
        {R"({"hmac":"9f86d081884c7d65"})", "9f86d081884c7d65"},
        {R"({"session_id":"a3f9c2d1e8"})", "a3f9c2d1e8"},
        {R"({"sessionId":"a3f9c2d1e8"})", "a3f9c2d1e8"},
        {R"({"sid":"a3f9c2d1e8"})", "a3f9c2d1e8"},
        {R"({"remember_token":"RmT0k3n"})", "RmT0k3n"},
        {R"({"csrf":"Cs4fT0k"})", "Cs4fT0k"},
        {R"({"auth":"dXNlcjpwYXNzd29yZA=="})", "dXNlcjpwYXNzd29yZA=="},
        {R"({"cvv":"737"})", "737"},
        {R"({"device_code":"GmRhmhcxhwAzkoEqiMEg_DnyEysNkuNhszIySk9eS"})", "GmRhmhcxhwAzkoEqiMEg"},
        // Lower-case and upper-case names run together.
        {R"({"sessiontoken":"St0kenX"})", "St0kenX"},
        {R"({"clientsecret":"CsEcr3t"})", "CsEcr3t"},
        {R"({"authtoken":"At0kenX"})", "At0kenX"},
        {R"({"userpassword":"Up4ss"})", "Up4ss"},
        {R"({"privatekey":"Pk3yVal"})", "Pk3yVal"},
        {R"({"secretkey":"Sk3yVal"})", "Sk3yVal"},
        {"PGPASSWORD=pgS3cret", "pgS3cret"},
        {"DB_PASS=dbS3cret", "dbS3cret"},
        {"MYSQL_ROOT_PASSWORD=rootS3cret", "rootS3cret"},
        {"AWS_SECRET_ACCESS_KEY=wJalrXUtnFEMI/K7MDENG/bPxRfiCYEXAMPLEKEY", "wJalrXUtnFEMI"},
        {"AWS_SESSION_TOKEN=FwoGZXIvYXdzEBY", "FwoGZXIvYXdzEBY"},
        {"GITHUB_TOKEN=abc123def456", "abc123def456"},
        {"JSESSIONID=1A530637289A03B07199A44E8D531427", "1A530637289A03B0"},
        {"PHPSESSID=el4ukv0kqbvoirg7nkp4dncpk3", "el4ukv0kqbvoirg7nkp4dncpk3"},
        // Header names.
        {"X-Authorization: xAuthS3cret\r\nAccept: */*", "xAuthS3cret", "Accept: */*"},
        {"X-Api-Key: k3yS3cret\r\n", "k3yS3cret"},
        {"Ocp-Apim-Subscription-Key: 0cpS3cret\r\n", "0cpS3cret"},
        {"x-goog-api-key: AIzaS3cretValue\r\n", "AIzaS3cretValue"},
        {"X-Amz-Security-Token: FQoGZXIvYXdzS3cret\r\n", "FQoGZXIvYXdzS3cret"},
        {"X-Vault-Token: s.S3cretVault\r\n", "s.S3cretVault"},
        {"PRIVATE-TOKEN: glS3cret\r\n", "glS3cret"},
        {"X-CSRF-Token: csrfS3cret\r\n", "csrfS3cret"},
        {"X-Hub-Signature-256: sha256=757107ea0eb2509fc211221cce984b8a\r\n", "757107ea0eb2"},
        {"Proxy-Authorization: Basic cHJveHk6UzNjcmV0\r\n", "cHJveHk6UzNjcmV0"},
        {"Cookie: JSESSIONID=abc123; theme=dark\r\n", "abc123"},
        {"Set-Cookie: session=eyJ1c2VyIjoxfQ; HttpOnly\r\n", "eyJ1c2VyIjoxfQ"},
        // Names it misread: "bearer" as a member, blanks around and inside quotes,
        // percent-encoded names.
        {R"({"bearer":"b3arerS3cret"})", "b3arerS3cret"},
        {R"({ "password" : "Bl4nks"})", "Bl4nks"},
        {R"({"password ":"Bl4nks"})", "Bl4nks"},
        {R"({" password":"Bl4nks"})", "Bl4nks"},
        {R"({"Client Secret":"Spac3d"})", "Spac3d"},
        {"%70assword=Perc3nt&user=u", "Perc3nt", "&user=u"},
        {"pass%77ord=Perc3nt", "Perc3nt"},
        // OAuth's code in a redirect's query or a form.
        {"GET /cb?code=SplxlOBeZQQYbYS6WxSbIA&state=xyz HTTP/1.1", "SplxlOBeZQQYbYS6WxSbIA",
         "&state=xyz HTTP/1.1"},
        {"grant_type=authorization_code&code=SplxlOBeZQQYbYS6WxSbIA&redirect_uri=https%3A%2F%2Fc",
         "SplxlOBeZQQYbYS6WxSbIA", "&redirect_uri="},
        {"SAMLResponse=PHNhbWxwOlJlc3BvbnNlIElEPSJf&RelayState=token", "PHNhbWxwOlJlc3BvbnNl",
         "&RelayState="},
        {"SAMLRequest=fZJNT8MwDIbv&RelayState=x", "fZJNT8MwDIbv"},
        // PHP, Python, Node, Go and Ruby printing their values.
        {"Array\n(\n    [user] => bob\n    [password] => PhpS3cret\n)", "PhpS3cret", "\n)"},
        {"{'username': 'bob', 'password': 'PyS3cret'}", "PyS3cret"},
        {"Namespace(user='bob', password='PyS3cret', verbose=True)", "PyS3cret", "verbose=True"},
        {"{ user: 'bob', password: 'NodeS3cret', retries: 3 }", "NodeS3cret", "retries: 3"},
        {"&{Username:bob Password:GoS3cret Host:db}", "GoS3cret", "Host:db}"},
        {R"({:user=>"bob", :password=>"RbS3cret"})", "RbS3cret"},
        {"user[password]=FormS3cret&user[name]=bob", "FormS3cret", "&user[name]=bob"},
    };
    ExpectMasked(rows);
}

// The laser code on the back of an ID card, with the card's number and names, passes the
// card-status check: the log never keeps it, under any of its names.
TEST(LogMaskingShapes, TheLaserCodeIsASecret) {
    const Planted rows[] = {
        {R"({"secret_key":"sk","client_id":"ci","id_card":"1101700203451",)"
         R"("laser_code":"JT1234567890","first_name":"สมชาย","last_name":"ใจดี",)"
         R"("birth_date":"1980-01-31"})",
         "JT1234567890", R"("first_name":"สมชาย","last_name":"ใจดี","birth_date":"1980-01-31"})"},
        {R"({"err":"","raw":"25230131","id_card":"1101700203451","laser_code":"ME0-1234567-89"})",
         "ME0-1234567-89"},
        {R"({"laserCode":"JT1234567890","status":true})", "JT1234567890", R"("status":true)"},
        {R"({"LaserCode":"JT1234567890"})", "JT1234567890"},
        {R"({"laser":"JT1234567890"})", "JT1234567890"},
        {R"({"person_laser_code":"JT1234567890"})", "JT1234567890"},
        {R"({"laser_id":"JT1234567890","laser_no":"JT1234567891","laserNumber":"JT12"})",
         "JT123456789"},
        {"id_card=1101700203451&laser_code=JT1234567890&first_name=x", "JT1234567890",
         "&first_name=x"},
        {"/api/v1/verify/card-status?laser_code=JT1234567890&birth_date=1980-01-31", "JT1234567890",
         "&birth_date=1980-01-31"},
        {"Laser-Code: JT1234567890\r\nAccept: */*", "JT1234567890", "Accept: */*"},
        {R"(<laser_code>JT1234567890</laser_code>)", "JT1234567890"},
    };
    ExpectMasked(rows);
    // What counts or describes it stays readable.
    EXPECT_EQ(MaskSecretsForLog(R"({"laser_code_length":12,"laser_status":"ok"})"),
              R"({"laser_code_length":12,"laser_status":"ok"})");
}

TEST(LogMaskingShapes, ValuesSecretByTheirShapeUnderAnyName) {
    // RFC 7519 section 3.1's example JWT.
    const std::string jwt =
        "eyJ0eXAiOiJKV1QiLA0KICJhbGciOiJIUzI1NiJ9."
        "eyJpc3MiOiJqb2UiLA0KICJleHAiOjEzMDA4MTkzODAsDQogImh0dHA6Ly9leGFtcGxlLmNvbS9pc19yb290Ijp0"
        "cnVlfQ.dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk";
    const std::string planted[] = {
        R"({"data":")" + jwt + R"(","status":"ok"})",
        R"({"result":")" + jwt + R"("})",
        R"({"Message":"issued )" + jwt + R"(","MessageCode":200})",
        "upstream returned " + jwt + " for user 42",
        R"({"v":"{\"x\":\")" + jwt + R"(\"}"})",
        "#state=s&session_state=abc&data=" + jwt,
    };
    for (const std::string& text : planted) {
        const std::string masked = MaskSecretsForLog(text);
        EXPECT_EQ(masked.find("dBjftJeZ4CVP"), std::string::npos) << masked;
        EXPECT_EQ(masked.find("eyJpc3Mi"), std::string::npos) << masked;
    }
    EXPECT_EQ(MaskSecretsForLog(R"({"data":")" + jwt + R"(","status":"ok"})"),
              R"({"data":"***","status":"ok"})");

    const Planted rows[] = {
        // PEM private keys of every kind, in a line or a JSON string, masked to the END line.
        {"-----BEGIN PRIVATE KEY-----\nMIGEAgEAMBAGByqGSM49AgEGBSuBBAAKBG0wawIBAQQg\n"
         "-----END PRIVATE KEY-----\nnext line",
         "MIGEAgEAMBAG", "-----END PRIVATE KEY-----\nnext line"},
        {"-----BEGIN RSA PRIVATE KEY-----\nMIIEowIBAAKCAQEA0\n-----END RSA PRIVATE KEY-----",
         "MIIEowIBAAKCAQEA0"},
        {"-----BEGIN EC PRIVATE KEY-----\nMHcCAQEEIIrYSSNQFaA2Hwf1duRSxKtLYX5CB04fSeQ6tF1a\n",
         "MHcCAQEEIIrYSSNQ"},
        {"-----BEGIN OPENSSH PRIVATE KEY-----\nb3BlbnNzaC1rZXktdjEAAAAABG5vbmU\n"
         "-----END OPENSSH PRIVATE KEY-----",
         "b3BlbnNzaC1rZXkt"},
        {"-----BEGIN ENCRYPTED PRIVATE KEY-----\nMIIBrzBJBgkqhkiG9w0BBQ0wPDAb\n"
         "-----END ENCRYPTED PRIVATE KEY-----",
         "MIIBrzBJBgkq"},
        {"-----BEGIN PGP PRIVATE KEY BLOCK-----\n\nlQOYBF0e4sABCAC\n"
         "-----END PGP PRIVATE KEY BLOCK-----",
         "lQOYBF0e4sABCAC"},
        {R"({"cert":"x","pem":"-----BEGIN PRIVATE KEY-----\nMIIEvQIBADANBgkqhkiG9w0B\n-----END PRIVATE KEY-----\n","n":1})",
         "MIIEvQIBADAN", R"(,"n":1})"},
        // URL user-info keeps the user, masks the password.
        {"mongodb+srv://myDatabaseUser:D1fficultP%40ssw0rd@mongodb0.example.com/?authSource=admin",
         "D1fficultP", "myDatabaseUser:"},
        {"postgresql://app:PgUrlS3cret@db.internal:5432/main", "PgUrlS3cret", "@db.internal:5432"},
        {"redis://:RedisS3cret@cache:6379/0", "RedisS3cret", "@cache:6379/0"},
        {"amqp://guest:AmqpS3cret@rabbit:5672/vhost", "AmqpS3cret"},
        {R"({"url":"https:\/\/ftpuser:FtpS3cret@files.example.com\/in"})", "FtpS3cret"},
        {"connecting to mysql://root:My5qlS3cret@localhost/app ...", "My5qlS3cret",
         "@localhost/app ..."},
        // Scheme words followed by a long credential, wherever they stand.
        {"curl -H 'Authorization: Bearer mF_9.B5f-4.1JqM' https://x", "mF_9.B5f-4.1JqM"},
        {R"({"headers":{"auth":"Basic QWxhZGRpbjpvcGVuIHNlc2FtZQ=="}})", "QWxhZGRpbjpvcGVu"},
        {"sending Basic QWxhZGRpbjpvcGVuIHNlc2FtZQ== to proxy", "QWxhZGRpbjpvcGVu", "to proxy"},
        {"upstream wants Digest username=\"Mufasa\", response=\"6629fae49393a05397450978507c4ef1\"",
         "6629fae49393a053"},
        {"using Token 9944b09199c62bcf9418ad846dd0e4bbdfc6ee4b for the API", "9944b09199c62bcf",
         "for the API"},
        {"Negotiate YIIJvwYGKwYBBQUCoIIJszCCCa", "YIIJvwYGKwYBBQUC"},
        // Tokens of services that say what they are by their start.
        {R"({"value":"ghp_16C7e42F292c6912E7710c838347Ae178B4a"})", "ghp_16C7e42F292c"},
        {"using ya29.a0AfH6SMBx3kLq0Vv9dQ for drive", "ya29.a0AfH6SMBx3kLq0Vv9dQ"},
        {R"({"k":"sk_live_4eC39HqLyjWDarjtT1zdp7dc"})", "sk_live_4eC39HqLyjWD"},
        {"slack xoxb-123456789012-1234567890123-AbCdEfGhIjKlMnOp", "xoxb-123456789012"},
        {"maps?q=x&center=AIzaSyDaGmWKa4JsXZ-HjGw7ISLn_3namBGewQe", "AIzaSyDaGmWKa4JsXZ"},
    };
    ExpectMasked(rows);
}

// Signed URLs: AWS's example from "Authenticating Requests: Using Query Parameters (AWS Signature
// Version 4)" (docs.aws.amazon.com/AmazonS3/latest/API/sigv4-query-string-auth.html), with a
// signature in place of its placeholder; an Azure shared access signature; CloudFront's.
TEST(LogMaskingShapes, SignedUrlsLoseTheirSignatures) {
    const Planted rows[] = {
        {"https://examplebucket.s3.amazonaws.com/test.txt?X-Amz-Algorithm=AWS4-HMAC-SHA256"
         "&X-Amz-Credential=AKIAIOSFODNN7EXAMPLE%2F20130721%2Fus-east-1%2Fs3%2Faws4_request"
         "&X-Amz-Date=20130721T201207Z&X-Amz-Expires=86400&X-Amz-SignedHeaders=host"
         "&X-Amz-Signature=aeeed9bbccd4d02ee5c0109b86d86835f995330da4c265957d157751f604d404",
         "aeeed9bbccd4d02ee5c0", "X-Amz-Expires=86400"},
        {"https://x.s3.amazonaws.com/a?X-Amz-Security-Token=IQoJb3JpZ2luX2VjEOz&X-Amz-Date=1",
         "IQoJb3JpZ2luX2VjEOz", "&X-Amz-Date=1"},
        {"https://acct.blob.core.windows.net/c/b.txt?sv=2019-02-02&st=2019-04-29T22%3A18%3A26Z"
         "&se=2019-04-30T02%3A23%3A26Z&sr=b&sp=rw&sig=SrW1HZ5Nb6MbRzTbXCaPm%"
         "2BJiSEn15tC91Y4umMPwVZs%3D",
         "SrW1HZ5Nb6MbRzTbXCaPm", "&sp=rw"},
        {"https://d111111abcdef8.cloudfront.net/image.jpg?Expires=1357034400"
         "&Signature=nitfHRCrtziwO2HwPfWw~yYDhUF5EwRunQA-j19DzZrvDh6hQ73lDx~-ar3UocvvRQVw6EkC~"
         "GdpGQyy"
         "&Key-Pair-Id=K2JCJMDEHXQW5F",
         "nitfHRCrtziwO2HwPfWw", "&Key-Pair-Id=K2JCJMDEHXQW5F"},
        {"GET /files/report.pdf?token=dl5Tok3n&inline=1 HTTP/1.1", "dl5Tok3n", "&inline=1"},
    };
    ExpectMasked(rows);
}

// XML and SOAP read like JSON: elements, attributes and settings that name their value. The
// WS-Security UsernameToken is Oracle's Siebel example ("About WS-Security UserName Token
// Profile Support", docs.oracle.com/cd/F26413_61/books/EAI2/) and Microsoft's [MS-LWSSP] 4.1.
TEST(LogMaskingShapes, XmlElementsAndAttributesReadLikeMembers) {
    const Planted rows[] = {
        {"<wsse:Security xmlns:wsse=\"http://schemas.xmlsoap.org/ws/2002/07/secext\">\n"
         "\t\t<wsse:UsernameToken xmlns:wsu=\"http://schemas.xmlsoap.org/ws/2002/07/utility\">\n"
         "\t\t\t<wsse:Username>WKANDINSKY</wsse:Username> \n"
         "\t\t\t<wsse:Password Type=\"wsse:PasswordText\">AbstractArt123</wsse:Password>\n"
         "\t\t</wsse:UsernameToken>\n</wsse:Security>",
         "AbstractArt123", "WKANDINSKY"},
        {"<o:UsernameToken><o:Username>joe</o:Username><o:Password "
         "Type=\"http://docs.oasis-open.org/"
         "wss/2004/01/oasis-200401-wss-username-token-profile-1.0#PasswordText\">ILoveDogs"
         "</o:Password></o:UsernameToken>",
         "ILoveDogs", "</o:Password></o:UsernameToken>"},
        {"<password>XmlS3cret</password><user>bob</user>", "XmlS3cret", "<user>bob</user>"},
        {"<ClientSecret>\n  XmlS3cret\n</ClientSecret>", "XmlS3cret"},
        {"<token><![CDATA[Cd4taS3cret]]></token>", "Cd4taS3cret"},
        {"<wsse:BinarySecurityToken ValueType=\"x\">MIIBinaryS3cret</wsse:BinarySecurityToken>",
         "MIIBinaryS3cret"},
        {"<appSettings>\n  <add key=\"ApiKey\" value=\"AppS3cret\"/>\n"
         "  <add key=\"Theme\" value=\"dark\"/>\n</appSettings>",
         "AppS3cret", "value=\"dark\""},
        {"<add name=\"Db\" connectionString=\"Server=db;Database=app;User "
         "Id=sa;Password=C0nnS3cret;"
         "\" providerName=\"System.Data.SqlClient\"/>",
         "C0nnS3cret", "providerName="},
        {"<input type=\"password\" name=\"pwd\" value=\"F0rmS3cret\">", "F0rmS3cret"},
        {"<input type=\"password\" value=\"F0rmS3cret\">", "F0rmS3cret"},
        {R"({"credentials":[{"type":"password","value":"KcS3cret","temporary":false}]})",
         "KcS3cret"},
        {R"({"type":"password","value":"KcS3cret","temporary":false})", "KcS3cret",
         R"("temporary":false)"},
        // Quotes out of step before a value (found by the fuzzer): its opening quote is no
        // string's end.
        {"<wsse:Password Type=\"a=\"b\">x> \n<add key=\"ApiKey\" value=\"St3pS3cret\"/>",
         "St3pS3cret"},
        {"say \"hi password=\"St3pS3cret\" now", "St3pS3cret"},
        // A sentence's words never swallow a member's name.
        {R"({"status":"fail!,"messapassword , "access_token":"St3pS3cret"})", "St3pS3cret"},
        {R"(password x"pin":"abcd")", "abcd"},
        {"password: too short, token=abcd", "abcd"},
        {"OTP รหัสผ่าน: abcdef", "abcdef"},
        // A value never ends between a later member's name and its value.
        {R"(access_token=b{"msg":" ! x , "v":"{\"pin\":\t\"St3pS3cret\"}")", "St3pS3cret"},
        {R"(a token=abc"v":"{\"pin\":\t\"St3pS3cret\"}")", "St3pS3cret"},
        {R"({"h":"Authorization: x \"pin\":\n \"St3pS3cret\""})", "St3pS3cret"},
        {R"({"m":"password is abc\"pin\":\t\"St3pS3cret\""})", "St3pS3cret"},
        {"<Credentials username=\"bob\" password=\"AttrS3cret\"/>", "AttrS3cret"},
        {R"({"soap":"\u003cPassword\u003eEsc4pedS3cret\u003c/Password\u003e"})", "Esc4pedS3cret"},
        {R"([{"name":"DB_PASSWORD","value":"K8sS3cret"},{"name":"MODE","value":"prod"}])",
         "K8sS3cret", R"("value":"prod")"},
        {"env:\n- name: DB_PASSWORD\n  value: K8sS3cret\n- name: MODE\n  value: prod", "K8sS3cret",
         "value: prod"},
        {R"({"ParameterKey":"DbPassword","ParameterValue":"CfnS3cret"})", "CfnS3cret"},
        {"<entry key=\"db.password\">PropS3cret</entry><entry key=\"db.user\">bob</entry>",
         "PropS3cret", "bob</entry>"},
        {"<setting name=\"Password\" serializeAs=\"String\"><value>SetS3cret</value></setting>",
         "SetS3cret"},
    };
    ExpectMasked(rows);
}

// Lines of settings, environment dumps and traces: the value runs to the line's end.
TEST(LogMaskingShapes, SettingsEnvironmentAndTraceLines) {
    const Planted rows[] = {
        {"spring.datasource.password=Spr1ng S3cret\nspring.datasource.url=jdbc:x", "Spr1ng S3cret",
         "spring.datasource.url=jdbc:x"},
        {"[database]\npassword = Ini S3cret\nhost = db", "Ini S3cret", "host = db"},
        {"db:\n  password: Yaml S3cret\n  host: db", "Yaml S3cret", "host: db"},
        {"db:\n  password: \"Yaml S3cret\"\n  host: db", "Yaml S3cret", "host: db"},
        {"api_key: 'Yaml S3cret'", "Yaml S3cret"},
        {"export DB_PASSWORD=ExpS3cret\nexport MODE=prod", "ExpS3cret", "MODE=prod"},
        {"APP_KEY=base64:uT8Rq2Lr5sXUfxwGbvV7Z2y7yPfKGmXoWjS0FHkEXz0=\nAPP_DEBUG=false",
         "uT8Rq2Lr5sXUfx", "APP_DEBUG=false"},
        {"> GET /v1/me HTTP/2\r\n> Host: api.example.com\r\n> Authorization: Bearer CurlS3cret\r\n"
         "> accept: */*\r\n",
         "CurlS3cret", "> accept: */*"},
        {"< HTTP/2 200\r\n< set-cookie: sid=CurlS3cret; Path=/; HttpOnly\r\n< content-length: "
         "2\r\n",
         "CurlS3cret", "< content-length: 2"},
        {"send: b'POST /token HTTP/1.1\\r\\nHost: x\\r\\nAuthorization: Basic UHlTM2NyZXQ=\\r\\n"
         "\\r\\ngrant_type=client_credentials&client_secret=PyS3cret'",
         "UHlTM2NyZXQ", ""},
        {"send: b'grant_type=client_credentials&client_secret=PyS3cret'", "PyS3cret"},
        {"host=localhost port=5432 dbname=app user=app password=LibpqS3cret sslmode=require",
         "LibpqS3cret", "sslmode=require"},
        {"Server=tcp:x.database.windows.net,1433;Initial Catalog=app;User ID=sa;"
         "Password=Ad0S3cret;Encrypt=True;",
         "Ad0S3cret"},
        {"DRIVER={ODBC Driver 18};SERVER=db;UID=sa;PWD=0dbcS3cret;", "0dbcS3cret"},
        {"DefaultEndpointsProtocol=https;AccountName=x;AccountKey=AzS3cret;EndpointSuffix=core",
         "AzS3cret"},
        {"Endpoint=sb://x.servicebus.windows.net/"
         ";SharedAccessKeyName=Root;SharedAccessKey=SbS3cret",
         "SbS3cret"},
        {R"({"auths":{"https://index.docker.io/v1/":{"auth":"ZG9ja2VyOlMzY3JldA=="}}})",
         "ZG9ja2VyOlMzY3JldA"},
    };
    ExpectMasked(rows);
}

// Sentences that give a secret: the word after the secret's name (and the words that stand
// between) goes, the rest stays. The Spring Boot line is from
// github.com/spring-projects/spring-boot/issues/30015.
TEST(LogMaskingShapes, SentencesThatGiveASecret) {
    const Planted rows[] = {
        {"Using generated security password: 88f86935-2cd0-47b4-a462-d1dea98eaa14\n\nThis "
         "generated password is for development use only.",
         "88f86935-2cd0", "for development use only."},
        {"Your OTP is 123456. It expires in 5 minutes.", "123456", "It expires in 5 minutes."},
        {"Your verification code is 834512", "834512"},
        {"Your one-time password is Xq7pLm", "Xq7pLm"},
        {"123456 is your verification code", "123456", "is your verification code"},
        {"G-482913 is your Google verification code.", "482913"},
        {"Use 554433 as your login code", "554433"},
        {"Use code 771122 to sign in", "771122", "to sign in"},
        {"login with password hunter2 failed", "hunter2", "failed"},
        {"user bob logged in with password Tr0ub4dor&3", "Tr0ub4dor&3"},
        {"the password for admin is letmein", "letmein"},
        {"PIN 1234 accepted", "1234", "accepted"},
        {"Officer PIN: 4711, card 1101700230705", "4711", "card 1101700230705"},
        {"password reset to Welcome2024!", "Welcome2024!"},
        {"temporary password: p@ss,w0rd! (change it)", "p@ss,w0rd!", "(change it)"},
        {"login password 'hunter two'", "hunter two"},
        {"token abc123def456 refreshed", "abc123def456", "refreshed"},
        {R"({"Message":"Your OTP is 908172","MessageCode":200})", "908172", R"("MessageCode":200)"},
        {R"({"msg":"invalid password hunter2 for bob","code":401})", "hunter2", R"("code":401)"},
        // Thai labels: password, confirmation code, OTP; the word after them goes.
        {"รหัสผ่าน: Sup3rS3cret", "Sup3rS3cret"},
        {"รหัสผ่าน : Sup3rS3cret ถูกส่งแล้ว", "Sup3rS3cret", "ถูกส่งแล้ว"},
        {"รหัสผ่านของคุณคือ Sup3rS3cret", "Sup3rS3cret"},
        {"รหัสผ่านใหม่ของท่านคือ abcdef", "abcdef"},
        {"รหัส OTP ของท่านคือ 123456 (รหัสอ้างอิง: ABCD) ใช้ได้ภายใน 5 นาที", "123456",
         "(รหัสอ้างอิง: ABCD) ใช้ได้ภายใน 5 นาที"},
        {"รหัส OTP คือ 654321", "654321"},
        {"OTP สำหรับเข้าสู่ระบบคือ 246810", "246810"},
        {"รหัสยืนยันของคุณคือ 135790", "135790"},
        {"กรุณากรอกรหัสผ่าน 998877 เพื่อเข้าสู่ระบบ", "998877", "เพื่อเข้าสู่ระบบ"},
        {"รหัส PIN ของท่าน 5566", "5566"},
        {"โทเคน: tHa1T0ken", "tHa1T0ken"},
        {R"({"message":"\u0e23\u0e2b\u0e31\u0e2a\u0e1c\u0e48\u0e32\u0e19: EscS3cret","n":1})",
         "EscS3cret", R"("n":1)"},
    };
    ExpectMasked(rows);
}

// More shapes as logs carry them: JSON of servers and loggers (rows two and three carry the
// token reply of RFC 6749 section 5.1), forms and queries, headers, environment and connection
// strings, XML and SOAP, sentences of SMS and mail in English and Thai.
TEST(LogMaskingShapes, SecretsAsLogsCarryThem) {
    const Planted rows[] = {
        {R"({"client_secret": "Kx9mQ2", "grant_type": "client_credentials"})", "Kx9mQ2"},
        {R"({"access_token":"2YotnFZFEjr1zCsicMWpAA","token_type":"example","expires_in":3600})",
         "2YotnFZFEjr1zCsicMWpAA"},
        {R"({"refresh_token":"tGzv3JOkF0XG5Qx2TlKWIA","example_parameter":"example_value"})",
         "tGzv3JOkF0XG5Qx2TlKWIA"},
        {"POST /login username=bob&passwd=Zx8Pw", "Zx8Pw"},
        {"login?user=bob&pwd=Zx8Pw", "Zx8Pw"},
        {R"({"Pwd":"Zx8Pw"})", "Zx8Pw"},
        {R"({"PassWord":"Zx8Pw"})", "Zx8Pw"},
        {R"({"PASSWORD":"Zx8Pw"})", "Zx8Pw"},
        {R"({"user_password":"Zx8Pw"})", "Zx8Pw"},
        {R"({"currentPassword":"Zx8Pw","newPassword":"Zx8Pw2"})", "Zx8Pw"},
        {R"({"data":{"attributes":{"pass_phrase":"Zx8Pw"}}})", "Zx8Pw"},
        {"X-Auth-Key: Zx8Pw", "Zx8Pw"},
        {"X-Access-Token: Zx8Pw", "Zx8Pw"},
        {"X-API-TOKEN: Zx8Pw", "Zx8Pw"},
        {"apiKey=Zx8Pw", "Zx8Pw"},
        {"api-key: Zx8Pw", "Zx8Pw"},
        {R"("apikey": "Zx8Pw")", "Zx8Pw"},
        {R"({"ApiSecret":"Zx8Pw"})", "Zx8Pw"},
        {R"({"app_secret":"Zx8Pw"})", "Zx8Pw"},
        {R"({"consumer_secret":"Zx8Pw"})", "Zx8Pw"},
        {R"({"webhookSecret":"Zx8Pw"})", "Zx8Pw"},
        {R"({"encryption_key":"Zx8Pw"})", "Zx8Pw"},
        {R"({"master_key":"Zx8Pw"})", "Zx8Pw"},
        {R"({"licenseKey":"Zx8Pw"})", "Zx8Pw"},
        {R"({"otp_secret":"Zx8Pw"})", "Zx8Pw"},
        {R"({"one_time_code":"481516"})", "481516"},
        {R"({"otpCode":"481516"})", "481516"},
        {R"({"mfa_token":"481516"})", "481516"},
        {R"({"2fa_code":"481516"})", "481516"},
        {R"({"twoFactorCode":"481516"})", "481516"},
        {R"({"securityCode":"481516"})", "481516"},
        {R"({"confirmationCode":"481516"})", "481516"},
        {R"({"activation_code":"481516"})", "481516"},
        {R"({"recoveryCodes":["481516","111111"]})", "481516"},
        {R"({"pincode":"481516"})", "481516"},
        {R"({"PIN":"481516"})", "481516"},
        {R"({"userPin":"481516"})", "481516"},
        {"otp=481516&phone=0812345678", "481516"},
        {"Your login code is 481516", "481516"},
        {"481516 is your Instagram code. Don't share it.", "481516"},
        {"Your Facebook confirmation code is 481516", "481516"},
        {"Your security code: 481516", "481516"},
        {"OTP: 481516", "481516"},
        {"OTP 481516 valid for 5 min", "481516"},
        {"รหัส OTP: 481516", "481516"},
        {"รหัสยืนยันตัวตนของคุณคือ 481516", "481516"},
        {"[Ref:AB12] OTP ของคุณคือ 481516", "481516"},
        {"รหัสผ่านชั่วคราว 481516", "481516"},
        {"รหัสผ่านของท่านคือ Zx8Pw กรุณาเปลี่ยนรหัสผ่าน", "Zx8Pw"},
        {"Password: Zx8Pw", "Zx8Pw"},
        {"New password is Zx8Pw", "Zx8Pw"},
        {"Your new password: Zx8Pw", "Zx8Pw"},
        {R"(Your temporary password is "Zx8Pw")", "Zx8Pw"},
        {"authenticating with password=Zx8Pw", "Zx8Pw"},
        {"auth failed for user bob (password Zx8Pw)", "Zx8Pw"},
        {R"(psql "postgresql://bob:Zx8Pw@db/app")", "Zx8Pw"},
        {"jdbc:mysql://db:3306/app?user=bob&password=Zx8Pw", "Zx8Pw"},
        {"Data Source=db;Initial Catalog=app;User ID=bob;Password=Zx8Pw", "Zx8Pw"},
        {"ConnectionStrings__Default=Server=db;Password=Zx8Pw", "Zx8Pw"},
        {"SPRING_DATASOURCE_PASSWORD=Zx8Pw", "Zx8Pw"},
        {"REDIS_PASSWORD=Zx8Pw", "Zx8Pw"},
        {"SECRET_KEY_BASE=Zx8Pw", "Zx8Pw"},
        {"DJANGO_SECRET_KEY='Zx8Pw'", "Zx8Pw"},
        {"STRIPE_API_KEY=Zx8Pw", "Zx8Pw"},
        {"OPENAI_API_KEY=Zx8Pw", "Zx8Pw"},
        {"SLACK_BOT_TOKEN=Zx8Pw", "Zx8Pw"},
        {"NPM_AUTH_TOKEN=Zx8Pw", "Zx8Pw"},
        {"auth_token: Zx8Pw", "Zx8Pw"},
        {"  client_secret: Zx8Pw", "Zx8Pw"},
        {R"(password = "Zx8Pw")", "Zx8Pw"},
        {"<Password>Zx8Pw</Password>", "Zx8Pw"},
        {"<ns2:password>Zx8Pw</ns2:password>", "Zx8Pw"},
        {R"(<param name="password" value="Zx8Pw"/>)", "Zx8Pw"},
        {R"(<property name="password" value="Zx8Pw"/>)", "Zx8Pw"},
        {R"(<entry key="db.password">Zx8Pw</entry>)", "Zx8Pw"},
        {"<secret>Zx8Pw</secret>", "Zx8Pw"},
        {"<AccessKey>Zx8Pw</AccessKey>", "Zx8Pw"},
        {"<SecretAccessKey>Zx8Pw</SecretAccessKey>", "Zx8Pw"},
        {"<SessionToken>Zx8Pw</SessionToken>", "Zx8Pw"},
        {"<saml:Assertion>Zx8Pw</saml:Assertion>", "Zx8Pw"},
        {"<ds:SignatureValue>Zx8Pw</ds:SignatureValue>", "Zx8Pw"},
        {"Authorization: token Zx8Pw", "Zx8Pw"},
        {"Authorization: Bearer Zx8Pw", "Zx8Pw"},
        {"Authorization: Zx8Pw", "Zx8Pw"},
        {"authorization=Bearer%20Zx8Pw", "Zx8Pw"},
        {"Cookie: sessionid=Zx8Pw; csrftoken=abc", "Zx8Pw"},
        {"Set-Cookie: connect.sid=Zx8Pw; Path=/", "Zx8Pw"},
        {R"({"cookies":{"session":"Zx8Pw"}})", "Zx8Pw"},
        {"headers={'Authorization': 'Bearer Zx8Pw'}", "Zx8Pw"},
        {R"(-H "X-Api-Key: Zx8Pw")", "Zx8Pw"},
        {"https://x/api?access_token=Zx8Pw", "Zx8Pw"},
        {"https://x/api?apikey=Zx8Pw&q=1", "Zx8Pw"},
        {"https://x/cb#access_token=Zx8Pw&token_type=bearer", "Zx8Pw"},
        {"https://x/reset?reset_token=Zx8Pw", "Zx8Pw"},
        {"https://hooks.example/x?sig=Zx8Pw", "Zx8Pw"},
        {"oauth_signature=Zx8Pw&oauth_nonce=1", "Zx8Pw"},
        {R"({"private_key":"Zx8Pw"})", "Zx8Pw"},
        {R"({"credentials":"Zx8Pw"})", "Zx8Pw"},
        {R"({"secret":{"value":"Zx8Pw"}})", "Zx8Pw"},
        {R"({"jwt":"Zx8Pw"})", "Zx8Pw"},
        {R"({"id_token":"Zx8Pw"})", "Zx8Pw"},
        {R"({"Token":"Zx8Pw"})", "Zx8Pw"},
        {R"({"x-api-key":"Zx8Pw"})", "Zx8Pw"},
        {R"({"bearerToken":"Zx8Pw"})", "Zx8Pw"},
        {R"({"sessionKey":"Zx8Pw"})", "Zx8Pw"},
        {R"({"userToken":"Zx8Pw"})", "Zx8Pw"},
        {R"({"access_key_secret":"Zx8Pw"})", "Zx8Pw"},
        {"password is Zx8Pw", "Zx8Pw"},
        {"using token Zx8Pw", "Zx8Pw"},
        {"set pin to Zx8Pw", "Zx8Pw"},
        {"The API key is Zx8Pw", "Zx8Pw"},
        {"api key: Zx8Pw", "Zx8Pw"},
        {"Secret: Zx8Pw", "Zx8Pw"},
        {"client secret = Zx8Pw", "Zx8Pw"},
        {"[password] => Zx8Pw", "Zx8Pw"},
        {"'password' => 'Zx8Pw',", "Zx8Pw"},
        {R"($password = "Zx8Pw";)", "Zx8Pw"},
        {R"(const password = "Zx8Pw";)", "Zx8Pw"},
        {R"(password := "Zx8Pw")", "Zx8Pw"},
        {R"(Password="Zx8Pw")", "Zx8Pw"},
        {"--password Zx8Pw", "Zx8Pw"},
        {"--password=Zx8Pw", "Zx8Pw"},
        {"2024-05-01 10:00:00 INFO  [main] c.e.Auth - login user=bob password=Qw3rty ip=10.0.0.1",
         "Qw3rty"},
        {R"(time="2024-05-01T10:00:00Z" level=info msg="login" user=bob password=Qw3rty)",
         "Qw3rty"},
        {R"({"level":"info","msg":"login","password":"Qw3rty","ts":1})", "Qw3rty"},
        {R"({"level":"debug","req":{"headers":{"authorization":"Bearer Qw3rty"}}})", "Qw3rty"},
        {R"({"level":"debug","req":{"headers":{"x-api-key":"Qw3rty"}}})", "Qw3rty"},
        {R"({"body":"{\"password\":\"Qw3rty\"}"})", "Qw3rty"},
        {R"({"body":"username=bob&password=Qw3rty"})", "Qw3rty"},
        {R"({"query":"?token=Qw3rty&x=1"})", "Qw3rty"},
        {R"({"message":"Authentication failed: invalid credentials for token Qw3rty"})", "Qw3rty"},
        {R"({"url":"https://api.x.com/v1?key=Qw3rty"})", "Qw3rty"},
        {R"({"env":{"DB_PASSWORD":"Qw3rty","NODE_ENV":"production"}})", "Qw3rty"},
        {R"({"env":["DB_PASSWORD=Qw3rty","NODE_ENV=production"]})", "Qw3rty"},
        {"{'Authorization': 'Token Qw3rty'}", "Qw3rty"},
        {R"(Request headers: {"Authorization":"Basic Qw3rty"})", "Qw3rty"},
        {R"(params={"client_id":"x","client_secret":"Qw3rty"})", "Qw3rty"},
        {R"(DEBUG:urllib3:https://api.x.com:443 "GET /v1/items?api_key=Qw3rty HTTP/1.1" 200 512)",
         "Qw3rty"},
        {R"(127.0.0.1 - - [10/Oct/2000:13:55:36 -0700] "GET /login?user=bob&pass=Qw3rty HTTP/1.0" 200 2326)",
         "Qw3rty"},
        {"Caused by: java.sql.SQLException: Access denied; "
         "url=jdbc:postgresql://db/app?password=Qw3rty",
         "Qw3rty"},
        {"org.postgresql.util.PSQLException: FATAL: password=Qw3rty", "Qw3rty"},
        {R"(    at Login(user="bob", password="Qw3rty"))", "Qw3rty"},
        {R"(PUT /users/1 {"user":{"password":"Qw3rty","password_confirmation":"Qw3rty"}})",
         "Qw3rty"},
        {R"(Parameters: {"utf8"=>"✓", "authenticity_token"=>"Qw3rty", "user"=>{"email"=>"a@b"}})",
         "Qw3rty"},
        {R"(Parameters: {"user"=>{"email"=>"a@b", "password"=>"[FILTERED]", "otp"=>"Qw3rty"}})",
         "Qw3rty"},
        {R"(<soapenv:Header><wsse:Security><wsse:UsernameToken><wsse:Username>u</wsse:Username><wsse:Password Type="http://docs.oasis-open.org/wss/2004/01/oasis-200401-wss-username-token-profile-1.0#PasswordText">Qw3rty</wsse:Password></wsse:UsernameToken></wsse:Security></soapenv:Header>)",
         "Qw3rty"},
        {"<LoginRequest><UserName>bob</UserName><UserPassword>Qw3rty</UserPassword></LoginRequest>",
         "Qw3rty"},
        {"<ApiKey>Qw3rty</ApiKey>", "Qw3rty"},
        {R"(<add key="ClientSecret" value="Qw3rty" />)", "Qw3rty"},
        {R"(<setting name="Password" serializeAs="String"><value>Qw3rty</value></setting>)",
         "Qw3rty"},
        {"AccountKey=Qw3rty;EndpointSuffix=core.windows.net", "Qw3rty"},
        {"DefaultEndpointsProtocol=https;AccountName=x;AccountKey=Qw3rty;EndpointSuffix=core."
         "windows.net",
         "Qw3rty"},
        {"Endpoint=sb://x.servicebus.windows.net/;SharedAccessKeyName=Root;SharedAccessKey=Qw3rty",
         "Qw3rty"},
        {"HostName=x.azure-devices.net;DeviceId=d;SharedAccessKey=Qw3rty", "Qw3rty"},
        {"--header 'Authorization: Bearer Qw3rty'", "Qw3rty"},
        {R"("Authorization": "Bearer Qw3rty",)", "Qw3rty"},
        {"Authorization=Bearer Qw3rty", "Qw3rty"},
        {R"(token: "Qw3rty")", "Qw3rty"},
        {"TOKEN=Qw3rty", "Qw3rty"},
        {"secret=Qw3rty", "Qw3rty"},
        {"key=Qw3rty", "Qw3rty"},
        {"pin: Qw3rty", "Qw3rty"},
        {"PIN=Qw3rty", "Qw3rty"},
        {"otp: Qw3rty", "Qw3rty"},
        {R"({"OTP":"Qw3rty"})", "Qw3rty"},
        {R"({"Otp":"Qw3rty"})", "Qw3rty"},
        {R"({"otp_code":"Qw3rty"})", "Qw3rty"},
        {R"({"login_pin":"Qw3rty"})", "Qw3rty"},
        {R"({"provider_pin":"Qw3rty"})", "Qw3rty"},
        {R"({"officer_pin_code":"Qw3rty"})", "Qw3rty"},
        {R"({"pin_code_hash":"Qw3rty"})", "Qw3rty"},
        {R"({"PINCode":"Qw3rty"})", "Qw3rty"},
        {R"({"PinCode":"Qw3rty"})", "Qw3rty"},
        {R"({"cardPin":"Qw3rty"})", "Qw3rty"},
        {R"({"passwd":"Qw3rty"})", "Qw3rty"},
        {R"({"pswd":"Qw3rty"})", "Qw3rty"},
        {R"({"psw":"Qw3rty"})", "Qw3rty"},
        {R"({"secretKey":"Qw3rty"})", "Qw3rty"},
        {R"({"accessKey":"Qw3rty"})", "Qw3rty"},
        {R"({"signingKey":"Qw3rty"})", "Qw3rty"},
        {R"({"clientKey":"Qw3rty"})", "Qw3rty"},
        {R"({"assertion":"Qw3rty"})", "Qw3rty"},
        {"Your password has been reset to: Xyz123", "Xyz123"},
        {"Your code: 481516", "481516"},
        {"your code is 481516", "481516"},
        {"machine api.x.com login bob password Tr0ub4", "Tr0ub4"},
        {"userPassword: {SSHA}Tr0ub4", "Tr0ub4"},
        {"ssh://git:Tr0ub4@host/repo", "Tr0ub4"},
        {"Authorization: SharedKey acct:Tr0ub4=", "Tr0ub4"},
        {"Cookie: __Secure-next-auth.session-token=Tr0ub4", "Tr0ub4"},
        {R"({"password":"p@ss\"Tr0ub4"})", "Tr0ub4"},
        {"password='p@ss Tr0ub4'", "Tr0ub4"},
        {"รหัสผ่านครั้งเดียว (OTP) คือ 481516", "481516"},
        {"OTP=481516 (Ref:ABCD)", "481516"},
        {"[TEST] OTP: 481516 Ref: ABCD", "481516"},
        {"PIN code: Tr0ub4", "Tr0ub4"},
        {"pin-code=Tr0ub4", "Tr0ub4"},
        {"x-api-key=Tr0ub4", "Tr0ub4"},
        {R"("X-API-Key": "Tr0ub4")", "Tr0ub4"},
        {"key: Tr0ub4", "Tr0ub4"},
        {R"({"key":"Tr0ub4"})", "Tr0ub4"},
        {"?key=Tr0ub4", "Tr0ub4"},
        {R"({"secret_key":"Tr0ub4"})", "Tr0ub4"},
        {"Private key: Tr0ub4", "Tr0ub4"},
        {"The access token is Tr0ub4.", "Tr0ub4"},
        {"access_token Tr0ub4", "Tr0ub4"},
        {"Session ID: Tr0ub4", "Tr0ub4"},
        {"session id Tr0ub4", "Tr0ub4"},
        {"SID=Tr0ub4", "Tr0ub4"},
        {"JSESSIONID: Tr0ub4", "Tr0ub4"},
    };
    ExpectMasked(rows);
}

// Texts with nothing secret in them come back as they came: discovery documents, key sets,
// errors of RFC 6749 section 5.2 and RFC 6750 section 3, diagnostics about secrets.
TEST(LogMaskingShapes, TextsWithNoSecretComeBackAsTheyCame) {
    const char* const texts[] = {
        R"({"token_type":"Bearer","expires_in":3600,"scope":"openid"})",
        R"({"kid":"abc","kty":"RSA","use":"sig","alg":"RS256","n":"0vx7","e":"AQAB"})",
        R"({"keys":[{"kid":"1","kty":"RSA"}]})",
        R"({"public_key":"MFkwEwYH","key_id":"k1","keyCount":3,"Token_Count":2,"keys_total":9})",
        R"({"pins":[1,2],"otpEnabled":true,"has_password":false,"expires_in":60})",
        R"({"MessageCode":200,"hospital_code":"10669","image_quality":88})",
        R"({"spinner":1,"keyboard":"th","passenger":"bob","tokenizer":"bpe","compass":"N","bypass":false})",
        R"({"password_required":true,"pin_retries_left":2,"token_expiry":"2025-01-01","otp_sent":true})",
        R"({"secret_version":3,"key_rotation_days":90,"password_last_changed":"2024-01-01"})",
        R"({"otp_status":"sent","pin_status":"ok","token_status":"valid","auth_status":"ok"})",
        R"({"signing_algorithm":"RS256","key_type":"RSA","key_length":2048,"key_usage":"sig"})",
        R"({"cookie_consent":true,"cookie_policy":"strict","session_timeout":300,"session_count":5})",
        R"({"author":"bob","authority":"x","authenticated":true,"authorized":false})",
        R"({"password_strength":"weak","passwordHint":"pet name","pin_attempts":3})",
        R"({"issued_token_type":"urn:ietf:params:oauth:token-type:access_token"})",
        R"({"token_endpoint":"https://x/token","authorization_endpoint":"https://x/auth","revocation_endpoint":"https://x/revoke"})",
        R"({"grant_types_supported":["authorization_code"],"response_types_supported":["code"]})",
        R"({"code_challenge_methods_supported":["S256"],"token_endpoint_auth_signing_alg_values_supported":["RS256"]})",
        R"({"require_pkce":true,"pkce_required":true,"mfa_enabled":true,"mfa_required":false})",
        R"({"otp_length":6,"pin_length":4,"password_min_length":8,"token_lifetime":3600})",
        R"({"keyName":"k1","secretName":"s1","tokenName":"t1","passwordField":"pw"})",
        R"({"has_token":true,"is_secret":false,"use_pin":true,"show_password":false})",
        R"({"keyword":"x","keynote":"y","monkey":"z","donkey":"d","turkey":"t","whiskey":"w","hockey":"h"})",
        R"({"passport_no":"AA123","passive":true,"passage":"x","passes":3,"passcount":2})",
        R"({"pinyin":"x","pineapple":"y","pinch":1,"spin":2,"opinion":"o"})",
        R"({"secretary":"bob","tokenomics":"x","keystone":"k"})",
        R"({"sign_in_count":3,"signed_at":"now","signer":"bob","signal":5})",
        R"({"session_state":"abc","session_expires_at":"x","sessionTimeout":30})",
        R"({"card_count":1,"laser_status":"passed","cid":"1101700230705"})",
        R"({"error":"invalid_grant","error_description":"The provided authorization grant is invalid"})",
        R"({"error":"invalid_token","error_description":"The access token expired"})",
        R"(WWW-Authenticate: Bearer realm="example", error="invalid_token", error_description="The access token expired")",
        "Content-Type: application/json",
        "X-RateLimit-Remaining: 59",
        "X-Request-Id: 7f3a",
        "Accept-Encoding: gzip",
        "token refresh succeeded in 120 ms",
        "Token validated for user 42",
        "password changed successfully",
        "OTP sent to 0812345678",
        "OTP expired, please request a new one",
        "PIN incorrect, 2 attempts left",
        "Invalid PIN",
        "The password must be at least 8 characters",
        "key rotation completed at 12:00",
        "Loaded 3 keys from JWKS",
        "signature verified",
        "secret not found",
        "session 42 closed",
        "Authorization header missing",
        "รหัสผ่านไม่ถูกต้อง",
        "กรุณากรอกรหัสผ่าน",
        "รหัสโรงพยาบาล 10669",
        "รหัสหน่วยบริการ: 10669",
        "รหัสไปรษณีย์ 10400",
        "HTTP/1.1 401 Unauthorized",
        R"({"Message":"Invalid token","MessageCode":401,"detail":"expired"})",
        R"({"Message":"Token expired at 2024-01-01","MessageCode":401})",
        R"({"Message":"Password is required","MessageCode":400})",
        R"({"Message":"OTP is invalid","MessageCode":400})",
        R"({"Message":"PIN is locked","MessageCode":423})",
        R"({"Message":"Token has expired","MessageCode":401,"detail":"x"})",
        R"({"Message":"Password must contain a digit","MessageCode":400,"detail":"x"})",
        R"({"Message":"The PIN you entered is incorrect: 3 tries left","MessageCode":400,"detail":"x"})",
        R"({"Message":"Authorization failed: token revoked","MessageCode":401,"detail":"x"})",
        R"({"Message":"OTP is wrong","MessageCode":400,"detail":"x"})",
        R"({"Message":"secret key not configured","MessageCode":500,"detail":"x"})",
        R"({"Message":"invalid_grant: refresh token expired","MessageCode":400,"detail":"x"})",
        R"({"Message":"Password: too short; Token: expired","MessageCode":400,"detail":"x"})",
        R"({"error":"invalid_client","error_description":"client secret mismatch"})",
        R"({"Message":"รหัสผ่านไม่ถูกต้อง","MessageCode":400,"detail":"x"})",
        R"({"Message":"รหัส PIN ไม่ถูกต้อง","MessageCode":400,"detail":"x"})",
        R"({"Message":"ไม่พบ token","MessageCode":400,"detail":"x"})",
        R"({"Message":"OTP หมดอายุ","MessageCode":400,"detail":"x"})",
        R"({"Message":"key_id unknown: k1","MessageCode":400,"detail":"x"})",
        R"({"Message":"token_type must be Bearer","MessageCode":400})",
        R"({"Message":"Authorization header is missing","MessageCode":401})",
        R"({"Message":"Bearer token is missing","MessageCode":401})",
        R"({"Message":"Basic auth not allowed","MessageCode":401})",
        R"({"Message":"Password = required","MessageCode":400})",
        R"({"Message":"pin: null","MessageCode":400})",
        R"({ "Message" : "Invalid token: expired" , "MessageCode" : 401 , "detail" : "x" })",
        "{\n  \"Message\": \"Invalid token: expired\",\n  \"MessageCode\": 401\n}",
    };
    for (const char* text : texts) {
        EXPECT_EQ(MaskSecretsForLog(text), text);
    }
}

// Every secret name in every way a name is written: JSON (spaced, in a string, as a number),
// forms, headers, YAML, XML elements and attributes, Python, PHP, sentences. And every ordinary
// name the same ways, keeping its value.
TEST(LogMaskingShapes, NamesAreReadTheSameInEveryFormat) {
    const char* const formats[] = {
        R"({"%":"@"})",       R"({"%": "@", "next": 1})",
        "a=1&%=@&b=2",        "%: @",
        "  %: @\n  next: 1",  "<%>@</%>",
        "<x %=\"@\"/>",       "%=@",
        "{'%': '@'}",         R"({\"%\":\"@\"})",
        R"("{\"%\":\"@\"}")", "log: %=@ end",
        R"({"%" : "@"})",     R"({ "%":@ })",
        "% = \"@\"",          "[%] => @",
    };
    const auto write = [](std::string format, const std::string& name, const std::string& value) {
        for (std::size_t at; (at = format.find('%')) != std::string::npos;) {
            format.replace(at, 1, name);
        }
        format.replace(format.find('@'), 1, value);
        return format;
    };
    for (const char* name : {"pwd",
                             "passcode",
                             "passphrase",
                             "X-Authorization",
                             "authorization_code",
                             "sessiontoken",
                             "clientsecret",
                             "signature",
                             "sig",
                             "SAMLResponse",
                             "client_assertion",
                             "totp",
                             "mfaCode",
                             "verification_code",
                             "session_id",
                             "sid",
                             "DB_PASS",
                             "bearer",
                             "apikey",
                             "accesstoken",
                             "JSESSIONID",
                             "PHPSESSID",
                             "x-auth-token",
                             "Proxy-Authorization",
                             "otp",
                             "pin",
                             "secret",
                             "private_key",
                             "passwd",
                             "credentials"}) {
        for (const char* format : formats) {
            const std::string text = write(format, name, "Vq7Lm2");
            EXPECT_EQ(MaskSecretsForLog(text).find("Vq7Lm2"), std::string::npos) << text;
        }
        for (const std::string sentence : {"the % is @", "% @"}) {
            const std::string text = write(sentence, name, "Vq7Lm2");
            EXPECT_EQ(MaskSecretsForLog(text).find("Vq7Lm2"), std::string::npos) << text;
        }
    }
    for (const char* name :
         {"token_type",      "public_key",      "key_id",         "keyCount",
          "Token_Count",     "keys_total",      "pins",           "otpEnabled",
          "has_password",    "expires_in",      "MessageCode",    "hospital_code",
          "image_quality",   "spinner",         "keyboard",       "passenger",
          "tokenizer",       "compass",         "bypass",         "token_type_hint",
          "pin_length",      "password_policy", "otp_expires_at", "key_size",
          "session_timeout", "secret_name",     "auth_method",    "keyId",
          "is_pin_set",      "signature_method"}) {
        for (const char* format : formats) {
            const std::string text = write(format, name, "Kept1");
            EXPECT_EQ(MaskSecretsForLog(text), text);
        }
    }
}

// Names that say something about a secret (its kind, count, lifetime, whether there is one) or
// only look like one keep their values: an officer needs them to read the log.
TEST(LogMaskingShapes, OrdinaryNamesKeepTheirValues) {
    const char* const names[] = {
        "token_type",
        "public_key",
        "key_id",
        "keyCount",
        "Token_Count",
        "keys_total",
        "pins",
        "otpEnabled",
        "has_password",
        "expires_in",
        "MessageCode",
        "hospital_code",
        "image_quality",
        "spinner",
        "keyboard",
        "passenger",
        "tokenizer",
        "compass",
        "bypass",
        "publicKey",
        "token_expires_at",
        "password_policy",
        "pin_length",
        "otp_length",
        "key_size",
        "tokenType",
        "max_tokens",
        "total_count",
        "is_pin_set",
        "password_changed_at",
        "token_endpoint",
        "auth_uri",
        "jwks_uri",
        "code_challenge",
        "code_challenge_method",
        "private_key_id",
        "client_secret_expires_at",
        "token_endpoint_auth_method",
        "id_token_signing_alg_values_supported",
        "cookie_name",
        "secret_name",
        "pinned",
        "passwordless",
        "monkey",
        "Content-Type",
        "organization_code",
        "error_code",
        "keyboard_layout",
        "signature_method",
        "session_state",
        "token_type_hint",
        "keyId",
        "pinCount",
        "otp_expires_at",
        "secretRef",
        "authMethod",
        "sessionTimeout",
        "pin_attempts_remaining",
        "tokens_used",
        "otp_channel",
        "authDomain",
        "key_ops",
    };
    for (const char* name : names) {
        SCOPED_TRACE(name);
        EXPECT_FALSE(IsSecretKey(name));
        const std::string json = std::string(R"({")") + name + R"(":"Kept1","n":2})";
        EXPECT_EQ(MaskSecretsForLog(json), json);
        const std::string form = std::string("a=1&") + name + "=Kept1&n=2";
        EXPECT_EQ(MaskSecretsForLog(form), form);
        const std::string header = std::string(name) + ": Kept1\r\nn: 2";
        EXPECT_EQ(MaskSecretsForLog(header), header);
    }
    // A count under a plural secret word is a number, not a secret.
    EXPECT_EQ(MaskSecretsForLog(R"({"usage":{"prompt_tokens":12,"total_tokens":40}})"),
              R"({"usage":{"prompt_tokens":12,"total_tokens":40}})");
    EXPECT_EQ(MaskSecretsForLog(R"({"tokens":["S3CR3T"]})"), R"({"tokens":"***"})");
    // "code" alone is a status code in JSON, OAuth's code only in a query or form.
    EXPECT_EQ(MaskSecretsForLog(R"({"code":400,"message":"bad"})"),
              R"({"code":400,"message":"bad"})");
    // A diagnostic sentence about a secret gives none.
    for (const char* text :
         {"token expired", "Invalid token: expired", "password: too short",
          "PIN blocked after 3 attempts", "Token Count: 5", "POST /oauth/token HTTP/1.1",
          "password policy: 8 characters", "error code 500", "รหัสโรงพยาบาล: 10669", "รหัส 12345",
          "Bearer token is missing", "Password = required",
          R"({"password_required":true,"otp_sent":true,"pin":null})"}) {
        EXPECT_EQ(MaskSecretsForLog(text), text);
    }
}

// A masked value in a sentence ends at its word (or its string): the members after it, and the
// rest of the sentence, stay readable.
TEST(LogMaskingShapes, MembersAfterASentenceStayReadable) {
    struct Case {
        const char* text;
        const char* logged;
    };
    const Case cases[] = {
        {R"({"Message":"Invalid token: expired","MessageCode":401,"detail":"x"})",
         R"({"Message":"Invalid token: expired","MessageCode":401,"detail":"x"})"},
        {R"({"Message":"password: too short","MessageCode":400})",
         R"({"Message":"password: too short","MessageCode":400})"},
        {R"({"Message":"check your pin= and retry","MessageCode":400})",
         R"({"Message":"check your pin= and retry","MessageCode":400})"},
        {R"({"Message":"token: abc123 refused","MessageCode":401,"detail":"x"})",
         R"({"Message":"token: *** refused","MessageCode":401,"detail":"x"})"},
        {R"({"Message":"Authorization: Bearer abc.def","MessageCode":401})",
         R"({"Message":"Authorization: Bearer ***","MessageCode":401})"},
        {R"({"Message":"upstream said Authorization: Digest username=\"u\", response=\"r\"","n":1})",
         R"({"Message":"upstream said Authorization: Digest ***","n":1})"},
        {R"({"Message":"bad request password=hunter2&user=bob","MessageCode":400})",
         R"({"Message":"bad request password=***&user=bob","MessageCode":400})"},
        {R"({"v":"{\"msg\":\"pin: 1234 wrong\",\"code\":1}","n":2})",
         R"({"v":"{\"msg\":\"pin: *** wrong\",\"code\":1}","n":2})"},
        {"pin=1234 card=1101700230705 status=ok", "pin=*** card=1101700230705 status=ok"},
        {"login failed: password=p@ss,w0rd! user=bob", "login failed: password=*** user=bob"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(MaskSecretsForLog(c.text), c.logged) << c.text;
    }
}

}  // namespace
}  // namespace mirun
