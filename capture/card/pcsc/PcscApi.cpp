/*
 * Binds the PcscApi seam to pcsc-lite: each override passes its arguments unchanged to the SCard
 * function of the same name and returns that function's result.
 */
#include "capture/card/pcsc/PcscApi.h"

namespace mirun {
namespace {

class SystemPcsc final : public PcscApi {
public:
    LONG EstablishContext(DWORD scope, SCARDCONTEXT* context) override {
        // Both reserved parameters are passed as null.
        return SCardEstablishContext(scope, nullptr, nullptr, context);
    }
    LONG ReleaseContext(SCARDCONTEXT context) override { return SCardReleaseContext(context); }
    LONG IsValidContext(SCARDCONTEXT context) override { return SCardIsValidContext(context); }
    LONG ListReaders(SCARDCONTEXT context, LPCSTR groups, LPSTR readers,
                     DWORD* readersLength) override {
        return SCardListReaders(context, groups, readers, readersLength);
    }
    LONG GetStatusChange(SCARDCONTEXT context, DWORD timeout, SCARD_READERSTATE* states,
                         DWORD count) override {
        return SCardGetStatusChange(context, timeout, states, count);
    }
    LONG Cancel(SCARDCONTEXT context) override { return SCardCancel(context); }
    LONG Connect(SCARDCONTEXT context, LPCSTR reader, DWORD shareMode, DWORD preferredProtocols,
                 SCARDHANDLE* card, DWORD* activeProtocol) override {
        return SCardConnect(context, reader, shareMode, preferredProtocols, card, activeProtocol);
    }
    LONG Disconnect(SCARDHANDLE card, DWORD disposition) override {
        return SCardDisconnect(card, disposition);
    }
    LONG Status(SCARDHANDLE card, LPSTR readerName, DWORD* readerNameLength, DWORD* state,
                DWORD* protocol, LPBYTE atr, DWORD* atrLength) override {
        return SCardStatus(card, readerName, readerNameLength, state, protocol, atr, atrLength);
    }
    LONG GetAttrib(SCARDHANDLE card, DWORD attributeId, LPBYTE attribute,
                   DWORD* attributeLength) override {
        return SCardGetAttrib(card, attributeId, attribute, attributeLength);
    }
    LONG Transmit(SCARDHANDLE card, const SCARD_IO_REQUEST* sendPci, LPCBYTE sendBuffer,
                  DWORD sendLength, SCARD_IO_REQUEST* receivePci, LPBYTE receiveBuffer,
                  DWORD* receiveLength) override {
        return SCardTransmit(card, sendPci, sendBuffer, sendLength, receivePci, receiveBuffer,
                             receiveLength);
    }
};

}  // namespace

PcscApi& SystemPcscApi() {
    // One instance, built on the first call and shared by every caller; the language guarantees it
    // is built only once, even when first called from several threads.
    static SystemPcsc api;
    return api;
}

}  // namespace mirun
