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
