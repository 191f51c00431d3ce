#pragma once

#include <PCSC/winscard.h>

namespace mirun {

// The PC/SC calls the connector makes, behind one seam: the real pcsc-lite by default, a
// scripted card in tests that need what a real reader cannot produce (a mute card, a dead
// daemon). Signatures follow pcsc-lite.
class PcscApi {
public:
    virtual ~PcscApi() = default;

    virtual LONG EstablishContext(DWORD scope, SCARDCONTEXT* context) = 0;
    virtual LONG ReleaseContext(SCARDCONTEXT context) = 0;
    virtual LONG IsValidContext(SCARDCONTEXT context) = 0;
    virtual LONG ListReaders(SCARDCONTEXT context, LPCSTR groups, LPSTR readers,
                             DWORD* readersLength) = 0;
    virtual LONG GetStatusChange(SCARDCONTEXT context, DWORD timeout, SCARD_READERSTATE* states,
                                 DWORD count) = 0;
    virtual LONG Cancel(SCARDCONTEXT context) = 0;
    virtual LONG Connect(SCARDCONTEXT context, LPCSTR reader, DWORD shareMode,
                         DWORD preferredProtocols, SCARDHANDLE* card, DWORD* activeProtocol) = 0;
    virtual LONG Disconnect(SCARDHANDLE card, DWORD disposition) = 0;
    virtual LONG Status(SCARDHANDLE card, LPSTR readerName, DWORD* readerNameLength, DWORD* state,
                        DWORD* protocol, LPBYTE atr, DWORD* atrLength) = 0;
    virtual LONG GetAttrib(SCARDHANDLE card, DWORD attributeId, LPBYTE attribute,
                           DWORD* attributeLength) = 0;
    virtual LONG Transmit(SCARDHANDLE card, const SCARD_IO_REQUEST* sendPci, LPCBYTE sendBuffer,
                          DWORD sendLength, SCARD_IO_REQUEST* receivePci, LPBYTE receiveBuffer,
                          DWORD* receiveLength) = 0;
};

// pcsc-lite itself.
PcscApi& SystemPcscApi();

}  // namespace mirun
