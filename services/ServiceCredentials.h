#pragma once

// The fixed credentials and keys of the station's service accounts.

namespace mirun::service_credentials {

// Ministry account centre: the service account of every token request, whatever the operator
// types into the login form.
inline constexpr char kAccountCentreUser[] = "wek_ekyc";
inline constexpr char kAccountCentreHospitalCode[] = "00000";
// The service password and the key it is hashed with (HMAC-SHA-256, upper-case hex).
inline constexpr char kAccountCentrePassword[] = "Wm4bT7qKd2NvR8xZ";
inline constexpr char kAccountCentrePasswordHmacKey[] = "&kqr%tuna!";
// Pass phrase of the remembered login password in the settings file.
inline constexpr char kRememberedPasswordPassPhrase[] = "%q!";

// Ministry messaging service: the password of the token request's user "MOPH".
inline constexpr char kMessagingPassword[] = "Qw3Ld8Hk1Tz6Nv4Xp9Rm2S==";
// Ministry messaging webhook: the bearer key.
inline constexpr char kMessagingWebhookKey[] =
    "Xv8Kq3Lm7Tp2Nw9Rz4Hc6Jb1Fs5Yd0Ge8Ua3Wo7Ti2Pk6Sl4Qx9En1Zr5Mb7Cj3Dy0Ah8Bf2Nu6Kw4Lz1Ps9Xt3Vm7Hq5R"
    "d0Fo2G";
// Ministry identity service: the client of the card-status check, the session, the kiosk
// registration and the IAL reset.
inline constexpr char kIdentityServiceClientId[] = "3b1de7a0-58c4-4e92-9f6d-0c7b3a9e5d21";
inline constexpr char kIdentityServiceSecretKey[] = "Nk4Tp9Wq2Lx7Vr3Hs8Jd1Fb6Zm0Yc5Ge2Ua7Ko4P";
// Push-notification tokens of the failure reports.
inline constexpr char kLaserCheckNotifyToken[] = "Ez2Qm7Rk4Tw9Lp1Nv6Xs3Hb8Jd5Fc0Yg7Ua2Wo4Kt9m";
inline constexpr char kFaceSimilarityNotifyToken[] = "Ut6Wp1Qz8Lr3Nx5Vk9Hb2Jd7Fm4Yc0Ge6Ka3So8Ti1x";

}  // namespace mirun::service_credentials
