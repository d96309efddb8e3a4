{ Quorvel for Delphi and Free Pascal hosts.

  The data model shared with the plug-in (request records and result classes, with the names and
  fields a host written against it uses), and functions named like the plug-in's exports that take
  and return these objects. They run through the one C export Quorvel_Command: the request goes out
  as JSON, the answer comes back as JSON and is read into a new result object that the host owns and
  frees. So the host and the plug-in share no memory manager and no string type.

  The JSON is written and read by each compiler's own library: fpjson under Free Pascal, System.JSON
  under Delphi. Strings: under Delphi the unit converts between UTF-16 and the plug-in's UTF-8. Under
  Free Pascal strings are UTF-8: a string's bytes are taken and given as they stand (the literals of
  a UTF-8 source file are such strings), and where the process's default code page is not UTF-8 yet
  the unit makes it so at start-up, as Lazarus does, because fpjson converts the strings it reads to
  that code page.

  The library: quorvel.dll on Windows (stdcall), libquorvel.so.0 elsewhere (link with -lquorvel). }
unit Quorvel;

{$IFDEF FPC}
  {$MODE DELPHI}
  {$H+}
{$ENDIF}

interface

uses
{$IFDEF FPC}
  SysUtils, fpjson, jsonparser;
{$ELSE}
  System.SysUtils, System.JSON;
{$ENDIF}

const
{$IFDEF MSWINDOWS}
  QuorvelLibrary = 'quorvel.dll';
{$ELSE}
  QuorvelLibrary = 'quorvel';
{$ENDIF}

type
  { One receipt line, filled by the host. }
  TKassaCheckProduct = record
    Name: string;
    Barcode: string;
    VatBarcode: string;
    PackageCode: string;
    SPIC: string;
    Units: string;
    Quantity: Extended;
    Price: Extended;
    Discount: Extended;
    Markup: Extended;
    Mark: WideString;
    nds: Extended;
    ndspr: Extended;
    nsp: Extended;
    nsppr: Extended;
    nkt: string;
  end;

  { One payment: PaymentType 0 cash, 1 card, 4 mobile. }
  TKassaCheckPayment = record
    PaymentType: Integer;
    Summ: Extended;
    PaymentIdLink: string;
  end;

  { The receipt that a return refers to. }
  TReturnBasisDetailModel = class
  private
    fFiscalSign: string;
    fDateTime: string;
    fTotalSum: string;
    fCashboxRegistrationNumber: string;
    fIsOffline: Boolean;
  public
    property FiscalSign: string read fFiscalSign write fFiscalSign;
    property DateTime: string read fDateTime write fDateTime;
    property TotalSum: string read fTotalSum write fTotalSum;
    property CashboxRegistrationNumber: string read fCashboxRegistrationNumber write fCashboxRegistrationNumber;
    property IsOffline: Boolean read fIsOffline write fIsOffline;
  end;

  { The receipt request of Quorvel_Check. The request stays the host's. }
  TKassaCheckParam = class
  public
    OperationType: Byte; { 0 purchase, 1 purchase return, 2 sale, 3 sale return }
    Payment: TArray<TKassaCheckPayment>;
    TotalSumm: Extended;
    Change: Extended;
    Vat: Integer;
    Product: TArray<TKassaCheckProduct>;
    DiscountM: Extended;
    DiscountName: string;
    MarkupM: Extended;
    MarkupName: string;
    TransactionId: string;
    idTypesOfPayment: string;
    MethodKaspi: string;
    CheckNumber: string;
    CheckDate: TDateTime;
    FiscalNumber: string;
    Address: string;
    UserName: string;
    ExternalGuid: string;
    ClientEmail: string;
    ClientPhone: string;
    ClientInn: string;
    ShirtNumber: string;
    ReturnBasisDetails: TArray<TReturnBasisDetailModel>;
    ProductTypes: TArray<Integer>;
    KaspiOperationId: string;
    RoundType: string;
  end;

  { The request of Quorvel_CopyCheck. }
  TKassaAdvParam = class
  public
    FiscalNumber: string;
    ShirtNumber: string;
  end;

  { Result of Quorvel_CheckConnection. }
  TKassaAuthorizationResult = class
  private
    fResultStatus: string;
    fErrorMessage: string;
    fToken: string;
    fJson: string;
  public
    property Status: string read fResultStatus write fResultStatus;
    property ErrorMessage: string read fErrorMessage write fErrorMessage;
    property Token: string read fToken write fToken;
    property Json: string read fJson write fJson;
  end;

  { VAT total of one rate. }
  TCheckNds = record
    NdsPr: Double;
    NdsSum: Double;
  end;

  TGeneralCompany = class
  private
    fname: string;
    fbin: string;
    fnds_series: string;
    fnds_number: string;
    foperator_name: string;
    foperator_url: string;
  public
    property Name: string read fname write fname;
    property Bin: string read fbin write fbin;
    property Nds_series: string read fnds_series write fnds_series;
    property Nds_number: string read fnds_number write fnds_number;
    property Operator_name: string read foperator_name write foperator_name;
    property Operator_url: string read foperator_url write foperator_url;
  end;

  TGeneralKassa = class
  private
    fOfdName: string;
    fid: string;
    fshift: string;
    faddress: string;
    freg_number: string;
    ffactory_number: string;
    fname: string;
    fuser: string;
    fCashierCode: string;
  public
    property OfdName: string read fOfdName write fOfdName;
    property Id: string read fid write fid;
    property Shift: string read fshift write fshift;
    property Address: string read faddress write faddress;
    property Reg_number: string read freg_number write freg_number;
    property Factory_number: string read ffactory_number write ffactory_number;
    property Name: string read fname write fname;
    property User: string read fuser write fuser;
    property CashierCode: string read fCashierCode write fCashierCode;
  end;

  { Amounts at a shift boundary. }
  TGeneralNullableSums = class
  private
    fsell: string;
    fbuy: string;
    freturn_sell: string;
    freturn_buy: string;
  public
    property Sell: string read fsell write fsell;
    property Buy: string read fbuy write fbuy;
    property Return_sell: string read freturn_sell write freturn_sell;
    property Return_buy: string read freturn_buy write freturn_buy;
  end;

  { Totals of one kind of operation. }
  TGeneralTicketOperations = class
  private
    fCount: string;
    fSumm: string;
    fCash: string;
    fCart: string;
    fMobile: string;
    fChange: string;
  public
    property Count: string read fCount write fCount;
    property Summ: string read fSumm write fSumm;
    property Cash: string read fCash write fCash;
    property Cart: string read fCart write fCart;
    property Mobile: string read fMobile write fMobile;
    property Change: string read fChange write fChange;
  end;

  { Result of Quorvel_Report. Every block exists from creation, so Report.Sell.Count can be read
    after a failed operation too. }
  TGeneralKassaReport = class
  private
    fResultStatus: string;
    fErrorMessage: string;
    fErrorCode: string;
    fStatusMessage: string;
    fcreated_at: string;
    fclosed_at: string;
    fcompany: TGeneralCompany;
    fkassa: TGeneralKassa;
    fstart_shift: TGeneralNullableSums;
    fsell: TGeneralTicketOperations;
    fbuy: TGeneralTicketOperations;
    freturn_sell: TGeneralTicketOperations;
    freturn_buy: TGeneralTicketOperations;
    fadd_cash: string;
    freduce_cash: string;
    fbalance: string;
    ffinish_shift: TGeneralNullableSums;
    fcontrol_sum: string;
    fdocuments_count: string;
    fdocument_number: string;
  public
    constructor Create;
    destructor Destroy; override;
    property Status: string read fResultStatus write fResultStatus;
    property ErrorMessage: string read fErrorMessage write fErrorMessage;
    property ErrorCode: string read fErrorCode write fErrorCode;
    property StatusMessage: string read fStatusMessage write fStatusMessage;
    property Created_at: string read fcreated_at write fcreated_at;
    property Closed_at: string read fclosed_at write fclosed_at;
    property Company: TGeneralCompany read fcompany;
    property Kassa: TGeneralKassa read fkassa;
    property Start_shift: TGeneralNullableSums read fstart_shift;
    property Sell: TGeneralTicketOperations read fsell;
    property Buy: TGeneralTicketOperations read fbuy;
    property Return_sell: TGeneralTicketOperations read freturn_sell;
    property Return_buy: TGeneralTicketOperations read freturn_buy;
    property Add_cash: string read fadd_cash write fadd_cash;
    property Reduce_cash: string read freduce_cash write freduce_cash;
    property Balance: string read fbalance write fbalance;
    property Finish_shift: TGeneralNullableSums read ffinish_shift;
    property Control_sum: string read fcontrol_sum write fcontrol_sum;
    property Documents_count: string read fdocuments_count write fdocuments_count;
    property Document_number: string read fdocument_number write fdocument_number;
  end;

  { Result of Quorvel_Check and Quorvel_CopyCheck. }
  TGeneralCheckReport = class
  private
    fResultStatus: string;
    fErrorMessage: string;
    fErrorCode: string;
    fcheck_type: string;
    fcheck_typeI: Integer;
    fcheck_number: string;
    fdocument_number: string;
    fcreated_at: string;
    fqr_data: string;
    fTransactionId: string;
    fdiscount: Double;
    fmarkup: Double;
    fOfflineMode: Boolean;
    fpayments: TGeneralTicketOperations;
    fcompany: TGeneralCompany;
    fkassa: TGeneralKassa;
    fsale_items: TArray<TKassaCheckProduct>;
    fNds: TArray<TCheckNds>;
    fNDS_Cumulative: Double;
    fReturnBasisDetails: TArray<TReturnBasisDetailModel>;
  public
    constructor Create;
    destructor Destroy; override;
    property Status: string read fResultStatus write fResultStatus;
    property ErrorMessage: string read fErrorMessage write fErrorMessage;
    property ErrorCode: string read fErrorCode write fErrorCode;
    property Check_type: string read fcheck_type write fcheck_type;
    property Check_typeI: Integer read fcheck_typeI write fcheck_typeI;
    property Check_number: string read fcheck_number write fcheck_number;
    property Document_number: string read fdocument_number write fdocument_number;
    property Created_at: string read fcreated_at write fcreated_at;
    property Qr_data: string read fqr_data write fqr_data;
    property TransactionId: string read fTransactionId write fTransactionId;
    property Discount: Double read fdiscount write fdiscount;
    property Markup: Double read fmarkup write fmarkup;
    property OfflineMode: Boolean read fOfflineMode write fOfflineMode;
    property IsOffline: Boolean read fOfflineMode write fOfflineMode;
    property Payments: TGeneralTicketOperations read fpayments;
    property Company: TGeneralCompany read fcompany;
    property Kassa: TGeneralKassa read fkassa;
    property Sale_items: TArray<TKassaCheckProduct> read fsale_items write fsale_items;
    property Nds: TArray<TCheckNds> read fNds write fNds;
    property NDS_Cumulative: Double read fNDS_Cumulative write fNDS_Cumulative;
    { Owned: freed with the report. }
    property ReturnBasisDetails: TArray<TReturnBasisDetailModel> read fReturnBasisDetails write fReturnBasisDetails;
  end;

  { Result of Quorvel_MoneyOperation. }
  TGeneralMoneyOperation = class
  private
    fResultStatus: string;
    fErrorMessage: string;
    fShiftNumber: string;
    fDocumentNumber: string;
    fSum: string;
    ftype: Integer;
    ftypeStr: string;
    fdate: string;
    fcompany: TGeneralCompany;
    fkassa: TGeneralKassa;
  public
    constructor Create;
    destructor Destroy; override;
    property Status: string read fResultStatus write fResultStatus;
    property ErrorMessage: string read fErrorMessage write fErrorMessage;
    property ShiftNumber: string read fShiftNumber write fShiftNumber;
    property DocumentNumber: string read fDocumentNumber write fDocumentNumber;
    property DocumentSum: string read fSum write fSum;
    property DocumentType: Integer read ftype write ftype; { 0 deposit, 1 withdrawal }
    property DocumentTypeStr: string read ftypeStr write ftypeStr;
    property DocumentDate: string read fdate write fdate;
    property Company: TGeneralCompany read fcompany;
    property Kassa: TGeneralKassa read fkassa;
  end;

{ The operations, named like the exports. Each returns a new result object the host frees; never
  nil. Status "Ok" means the operation went through; otherwise Status is "Error" and ErrorMessage
  says why (Quorvel_Check also sets ErrorCode: "10005" nothing reached the service, "10006" the
  receipt may have been registered, "10008" fix the receipt, else the service's unified code). A
  request the command export refuses, or an answer the unit cannot read, comes back the same way
  ("10005" for a receipt: nothing was sent). }
function Quorvel_Check(KassaCheckParam: TKassaCheckParam): TGeneralCheckReport;
function Quorvel_CopyCheck(AKassaAdvParam: TKassaAdvParam): TGeneralCheckReport;
{ 'X' the shift's figures, 'Z' closes the shift. }
function Quorvel_Report(Report: Char): TGeneralKassaReport;
{ Operation 1 deposit, 2 withdrawal. }
function Quorvel_MoneyOperation(Operation: Integer; Sum: Extended; const Ext: string): TGeneralMoneyOperation;
{ Logs in; takes the organisation's name and BIN into the settings. Token holds the kassaToken. }
function Quorvel_CheckConnection(Unused: Integer): TKassaAuthorizationResult;

(* Any command of the JSON export, the request and the answer as UTF-8 JSON text:
   QuorvelCommand('{"command":"version"}'). *)
function QuorvelCommand(const Request: UTF8String): UTF8String;

{ The exports themselves. The answer of Quorvel_Command is the library's memory: free it with
  Quorvel_Free, never with the host's own memory manager. }
function Quorvel_Command(Json: PAnsiChar): PAnsiChar;
  {$IFDEF MSWINDOWS}stdcall;{$ELSE}cdecl;{$ENDIF} external QuorvelLibrary name 'Quorvel_Command';
procedure Quorvel_Free(Text: PAnsiChar);
  {$IFDEF MSWINDOWS}stdcall;{$ELSE}cdecl;{$ENDIF} external QuorvelLibrary name 'Quorvel_Free';
{ The settings window; 1 when it was shown (or there is none to show), 0 on failure. }
function Quorvel_SetLoginData(Unused: Integer): Integer;
  {$IFDEF MSWINDOWS}stdcall;{$ELSE}cdecl;{$ENDIF} external QuorvelLibrary name 'Quorvel_SetLoginData';
{ Hands over the accounting system's integration token; 1 on success, 0 on failure. }
function Quorvel_SetSystemToken(Token: PWideChar): Integer;
  {$IFDEF MSWINDOWS}stdcall;{$ELSE}cdecl;{$ENDIF} external QuorvelLibrary name 'Quorvel_SetSystemToken';

implementation

{ ---- the two JSON libraries behind one set of helpers ------------------------------------------- }

type
{$IFDEF FPC}
  { fpjson's name for what System.JSON calls TJSONValue. }
  TJSONValue = TJSONData;
{$ENDIF}
  { A request the export refused, or an answer the unit could not read. }
  EQuorvelCommand = class(Exception);

{$IFDEF FPC}
{ Free Pascal: a string's bytes are its UTF-8 text, moved without a code-page conversion (which would
  need a widestring manager and a UTF-8 locale). }
function Utf8Of(const S: string): TJSONStringType;
begin
  SetLength(Result, Length(S));
  if S <> '' then
    Move(S[1], Result[1], Length(S));
end;

function TextOf(const U: TJSONStringType): string;
begin
  SetLength(Result, Length(U));
  if U <> '' then
    Move(U[1], Result[1], Length(U));
end;

procedure PutStr(O: TJSONObject; const Name, Value: string);
begin
  O.Add(Name, Utf8Of(Value));
end;

procedure PutWide(O: TJSONObject; const Name: string; const Value: WideString);
begin
  O.Add(Name, TJSONStringType(UTF8Encode(Value)));
end;

procedure PutNum(O: TJSONObject; const Name: string; Value: Double);
begin
  O.Add(Name, TJSONFloat(Value));
end;

procedure PutInt(O: TJSONObject; const Name: string; Value: Int64);
begin
  O.Add(Name, Value);
end;

procedure PutBool(O: TJSONObject; const Name: string; Value: Boolean);
begin
  O.Add(Name, Value);
end;

procedure PutValue(O: TJSONObject; const Name: string; Value: TJSONValue);
begin
  O.Add(Name, Value);
end;

procedure Append(A: TJSONArray; Value: TJSONValue);
begin
  A.Add(Value);
end;

procedure AppendInt(A: TJSONArray; Value: Int64);
begin
  A.Add(Value);
end;

function Member(O: TJSONObject; const Name: string): TJSONValue;
begin
  Result := nil;
  if O <> nil then
    Result := O.Find(Name);
  if (Result <> nil) and (Result.JSONType = jtNull) then
    Result := nil;
end;

function GetStr(O: TJSONObject; const Name: string): string;
var
  V: TJSONValue;
begin
  V := Member(O, Name);
  if V = nil then
    Result := ''
  else
    Result := TextOf(V.AsString);
end;

function GetWide(O: TJSONObject; const Name: string): WideString;
var
  V: TJSONValue;
begin
  V := Member(O, Name);
  if V = nil then
    Result := ''
  else
    Result := UTF8Decode(V.AsString);
end;

function GetNum(O: TJSONObject; const Name: string): Double;
var
  V: TJSONValue;
begin
  V := Member(O, Name);
  if (V = nil) or (V.JSONType <> jtNumber) then
    Result := 0
  else
    Result := V.AsFloat;
end;

function GetInt(O: TJSONObject; const Name: string): Integer;
var
  V: TJSONValue;
begin
  V := Member(O, Name);
  if (V = nil) or (V.JSONType <> jtNumber) then
    Result := 0
  else
    Result := V.AsInteger;
end;

function GetBool(O: TJSONObject; const Name: string): Boolean;
var
  V: TJSONValue;
begin
  V := Member(O, Name);
  Result := (V <> nil) and (V.JSONType = jtBoolean) and V.AsBoolean;
end;

function GetObj(O: TJSONObject; const Name: string): TJSONObject;
var
  V: TJSONValue;
begin
  V := Member(O, Name);
  if (V <> nil) and (V.JSONType = jtObject) then
    Result := TJSONObject(V)
  else
    Result := nil;
end;

function GetArr(O: TJSONObject; const Name: string): TJSONArray;
var
  V: TJSONValue;
begin
  V := Member(O, Name);
  if (V <> nil) and (V.JSONType = jtArray) then
    Result := TJSONArray(V)
  else
    Result := nil;
end;

function ArrCount(A: TJSONArray): Integer;
begin
  if A = nil then
    Result := 0
  else
    Result := A.Count;
end;

function ArrObj(A: TJSONArray; I: Integer): TJSONObject;
begin
  if A.Items[I].JSONType = jtObject then
    Result := TJSONObject(A.Items[I])
  else
    Result := nil;
end;

function ToUtf8Json(O: TJSONObject): UTF8String;
begin
  Result := O.AsJSON;
end;

function ParseObject(const Text: UTF8String): TJSONObject;
var
  V: TJSONValue;
begin
  V := GetJSON(Text, True);
  if V.JSONType <> jtObject then
  begin
    V.Free;
    raise EQuorvelCommand.Create('the answer is not a JSON object');
  end;
  Result := TJSONObject(V);
end;
{$ELSE}
{ Delphi: System.JSON works on UTF-16 strings; the plug-in's side is UTF-8. }
procedure PutStr(O: TJSONObject; const Name, Value: string);
begin
  O.AddPair(Name, TJSONString.Create(Value));
end;

procedure PutWide(O: TJSONObject; const Name: string; const Value: WideString);
begin
  O.AddPair(Name, TJSONString.Create(string(Value)));
end;

procedure PutNum(O: TJSONObject; const Name: string; Value: Double);
begin
  O.AddPair(Name, TJSONNumber.Create(Value));
end;

procedure PutInt(O: TJSONObject; const Name: string; Value: Int64);
begin
  O.AddPair(Name, TJSONNumber.Create(Value));
end;

procedure PutBool(O: TJSONObject; const Name: string; Value: Boolean);
begin
  if Value then
    O.AddPair(Name, TJSONTrue.Create)
  else
    O.AddPair(Name, TJSONFalse.Create);
end;

procedure PutValue(O: TJSONObject; const Name: string; Value: TJSONValue);
begin
  O.AddPair(Name, Value);
end;

procedure Append(A: TJSONArray; Value: TJSONValue);
begin
  A.AddElement(Value);
end;

procedure AppendInt(A: TJSONArray; Value: Int64);
begin
  A.AddElement(TJSONNumber.Create(Value));
end;

function Member(O: TJSONObject; const Name: string): TJSONValue;
begin
  Result := nil;
  if O <> nil then
    Result := O.GetValue(Name);
  if Result is TJSONNull then
    Result := nil;
end;

function GetStr(O: TJSONObject; const Name: string): string;
var
  V: TJSONValue;
begin
  V := Member(O, Name);
  if V is TJSONString then
    Result := TJSONString(V).Value
  else
    Result := '';
end;

function GetWide(O: TJSONObject; const Name: string): WideString;
begin
  Result := WideString(GetStr(O, Name));
end;

function GetNum(O: TJSONObject; const Name: string): Double;
var
  V: TJSONValue;
begin
  V := Member(O, Name);
  if V is TJSONNumber then
    Result := TJSONNumber(V).AsDouble
  else
    Result := 0;
end;

function GetInt(O: TJSONObject; const Name: string): Integer;
var
  V: TJSONValue;
begin
  V := Member(O, Name);
  if V is TJSONNumber then
    Result := TJSONNumber(V).AsInt
  else
    Result := 0;
end;

function GetBool(O: TJSONObject; const Name: string): Boolean;
begin
  Result := Member(O, Name) is TJSONTrue;
end;

function GetObj(O: TJSONObject; const Name: string): TJSONObject;
var
  V: TJSONValue;
begin
  V := Member(O, Name);
  if V is TJSONObject then
    Result := TJSONObject(V)
  else
    Result := nil;
end;

function GetArr(O: TJSONObject; const Name: string): TJSONArray;
var
  V: TJSONValue;
begin
  V := Member(O, Name);
  if V is TJSONArray then
    Result := TJSONArray(V)
  else
    Result := nil;
end;

function ArrCount(A: TJSONArray): Integer;
begin
  if A = nil then
    Result := 0
  else
    Result := A.Count;
end;

function ArrObj(A: TJSONArray; I: Integer): TJSONObject;
begin
  if A.Items[I] is TJSONObject then
    Result := TJSONObject(A.Items[I])
  else
    Result := nil;
end;

function ToUtf8Json(O: TJSONObject): UTF8String;
begin
  Result := UTF8Encode(O.ToJSON);
end;

function ParseObject(const Text: UTF8String): TJSONObject;
var
  V: TJSONValue;
begin
  V := TJSONObject.ParseJSONValue(UTF8ToString(Text));
  if not (V is TJSONObject) then
  begin
    V.Free;
    raise EQuorvelCommand.Create('the answer is not a JSON object');
  end;
  Result := TJSONObject(V);
end;
{$ENDIF}

{ ---- the command export ------------------------------------------------------------------------ }

{ The length of a zero-terminated text, the same under both compilers (Delphi keeps StrLen for
  PAnsiChar in another unit). }
function TextLength(P: PAnsiChar): Integer;
begin
  Result := 0;
  while P[Result] <> #0 do
    Inc(Result);
end;

function QuorvelCommand(const Request: UTF8String): UTF8String;
var
  Answer: PAnsiChar;
begin
  Answer := Quorvel_Command(PAnsiChar(Request));
  try
    { A copy of the bytes as they are: the answer is UTF-8, whatever the host's code page. }
    SetString(Result, Answer, TextLength(Answer));
  finally
    Quorvel_Free(Answer);
  end;
end;

{ Runs one command and returns its "result" object, owned by Holder (free Holder after reading). }
function RunCommand(Request: TJSONObject; out Holder: TJSONObject): TJSONObject;
begin
  try
    Holder := ParseObject(QuorvelCommand(ToUtf8Json(Request)));
  finally
    Request.Free;
  end;
  if not GetBool(Holder, 'ok') then
    raise EQuorvelCommand.Create('Quorvel_Command: ' + GetStr(Holder, 'error'));
  Result := GetObj(Holder, 'result');
  if Result = nil then
    raise EQuorvelCommand.Create('Quorvel_Command: the answer has no result');
end;

function NewCommand(const Name: string): TJSONObject;
begin
  Result := TJSONObject.Create;
  PutStr(Result, 'command', Name);
end;

{ A failure on this side, in the system's "TypeName: message" form. }
function Described(E: Exception): string;
begin
  if E is EQuorvelCommand then
    Result := E.Message
  else
    Result := E.ClassName + ': ' + E.Message;
end;

{ ---- the model in JSON, under the plug-in's member names --------------------------------------- }

function ProductJson(const P: TKassaCheckProduct): TJSONObject;
begin
  Result := TJSONObject.Create;
  PutStr(Result, 'Name', P.Name);
  PutStr(Result, 'Barcode', P.Barcode);
  PutStr(Result, 'VatBarcode', P.VatBarcode);
  PutStr(Result, 'PackageCode', P.PackageCode);
  PutStr(Result, 'SPIC', P.SPIC);
  PutStr(Result, 'Units', P.Units);
  PutNum(Result, 'Quantity', P.Quantity);
  PutNum(Result, 'Price', P.Price);
  PutNum(Result, 'Discount', P.Discount);
  PutNum(Result, 'Markup', P.Markup);
  PutWide(Result, 'Mark', P.Mark);
  PutNum(Result, 'nds', P.nds);
  PutNum(Result, 'ndspr', P.ndspr);
  PutNum(Result, 'nsp', P.nsp);
  PutNum(Result, 'nsppr', P.nsppr);
  PutStr(Result, 'nkt', P.nkt);
end;

function ProductOf(O: TJSONObject): TKassaCheckProduct;
begin
  Result.Name := GetStr(O, 'Name');
  Result.Barcode := GetStr(O, 'Barcode');
  Result.VatBarcode := GetStr(O, 'VatBarcode');
  Result.PackageCode := GetStr(O, 'PackageCode');
  Result.SPIC := GetStr(O, 'SPIC');
  Result.Units := GetStr(O, 'Units');
  Result.Quantity := GetNum(O, 'Quantity');
  Result.Price := GetNum(O, 'Price');
  Result.Discount := GetNum(O, 'Discount');
  Result.Markup := GetNum(O, 'Markup');
  Result.Mark := GetWide(O, 'Mark');
  Result.nds := GetNum(O, 'nds');
  Result.ndspr := GetNum(O, 'ndspr');
  Result.nsp := GetNum(O, 'nsp');
  Result.nsppr := GetNum(O, 'nsppr');
  Result.nkt := GetStr(O, 'nkt');
end;

function ReturnBasisJson(R: TReturnBasisDetailModel): TJSONObject;
begin
  Result := TJSONObject.Create;
  if R = nil then
    Exit;
  PutStr(Result, 'FiscalSign', R.FiscalSign);
  PutStr(Result, 'DateTime', R.DateTime);
  PutStr(Result, 'TotalSum', R.TotalSum);
  PutStr(Result, 'CashboxRegistrationNumber', R.CashboxRegistrationNumber);
  PutBool(Result, 'IsOffline', R.IsOffline);
end;

function ReturnBasisOf(O: TJSONObject): TReturnBasisDetailModel;
begin
  Result := TReturnBasisDetailModel.Create;
  Result.FiscalSign := GetStr(O, 'FiscalSign');
  Result.DateTime := GetStr(O, 'DateTime');
  Result.TotalSum := GetStr(O, 'TotalSum');
  Result.CashboxRegistrationNumber := GetStr(O, 'CashboxRegistrationNumber');
  Result.IsOffline := GetBool(O, 'IsOffline');
end;

function CheckParamJson(P: TKassaCheckParam): TJSONObject;
var
  I: Integer;
  Items: TJSONArray;
  Item: TJSONObject;
begin
  Result := TJSONObject.Create;
  PutInt(Result, 'OperationType', P.OperationType);
  Items := TJSONArray.Create;
  for I := 0 to High(P.Payment) do
  begin
    Item := TJSONObject.Create;
    PutInt(Item, 'PaymentType', P.Payment[I].PaymentType);
    PutNum(Item, 'Summ', P.Payment[I].Summ);
    PutStr(Item, 'PaymentIdLink', P.Payment[I].PaymentIdLink);
    Append(Items, Item);
  end;
  PutValue(Result, 'Payment', Items);
  PutNum(Result, 'TotalSumm', P.TotalSumm);
  PutNum(Result, 'Change', P.Change);
  PutInt(Result, 'Vat', P.Vat);
  Items := TJSONArray.Create;
  for I := 0 to High(P.Product) do
    Append(Items, ProductJson(P.Product[I]));
  PutValue(Result, 'Product', Items);
  PutNum(Result, 'DiscountM', P.DiscountM);
  PutStr(Result, 'DiscountName', P.DiscountName);
  PutNum(Result, 'MarkupM', P.MarkupM);
  PutStr(Result, 'MarkupName', P.MarkupName);
  PutStr(Result, 'TransactionId', P.TransactionId);
  PutStr(Result, 'idTypesOfPayment', P.idTypesOfPayment);
  PutStr(Result, 'MethodKaspi', P.MethodKaspi);
  PutStr(Result, 'CheckNumber', P.CheckNumber);
  PutNum(Result, 'CheckDate', P.CheckDate);
  PutStr(Result, 'FiscalNumber', P.FiscalNumber);
  PutStr(Result, 'Address', P.Address);
  PutStr(Result, 'UserName', P.UserName);
  PutStr(Result, 'ExternalGuid', P.ExternalGuid);
  PutStr(Result, 'ClientEmail', P.ClientEmail);
  PutStr(Result, 'ClientPhone', P.ClientPhone);
  PutStr(Result, 'ClientInn', P.ClientInn);
  PutStr(Result, 'ShirtNumber', P.ShirtNumber);
  Items := TJSONArray.Create;
  for I := 0 to High(P.ReturnBasisDetails) do
    Append(Items, ReturnBasisJson(P.ReturnBasisDetails[I]));
  PutValue(Result, 'ReturnBasisDetails', Items);
  Items := TJSONArray.Create;
  for I := 0 to High(P.ProductTypes) do
    AppendInt(Items, P.ProductTypes[I]);
  PutValue(Result, 'ProductTypes', Items);
  PutStr(Result, 'KaspiOperationId', P.KaspiOperationId);
  PutStr(Result, 'RoundType', P.RoundType);
end;

procedure ReadCompany(O: TJSONObject; C: TGeneralCompany);
begin
  C.Name := GetStr(O, 'Name');
  C.Bin := GetStr(O, 'Bin');
  C.Nds_series := GetStr(O, 'Nds_series');
  C.Nds_number := GetStr(O, 'Nds_number');
  C.Operator_name := GetStr(O, 'Operator_name');
  C.Operator_url := GetStr(O, 'Operator_url');
end;

procedure ReadKassa(O: TJSONObject; K: TGeneralKassa);
begin
  K.OfdName := GetStr(O, 'OfdName');
  K.Id := GetStr(O, 'Id');
  K.Shift := GetStr(O, 'Shift');
  K.Address := GetStr(O, 'Address');
  K.Reg_number := GetStr(O, 'Reg_number');
  K.Factory_number := GetStr(O, 'Factory_number');
  K.Name := GetStr(O, 'Name');
  K.User := GetStr(O, 'User');
  K.CashierCode := GetStr(O, 'CashierCode');
end;

procedure ReadSums(O: TJSONObject; S: TGeneralNullableSums);
begin
  S.Sell := GetStr(O, 'Sell');
  S.Buy := GetStr(O, 'Buy');
  S.Return_sell := GetStr(O, 'Return_sell');
  S.Return_buy := GetStr(O, 'Return_buy');
end;

procedure ReadOperations(O: TJSONObject; T: TGeneralTicketOperations);
begin
  T.Count := GetStr(O, 'Count');
  T.Summ := GetStr(O, 'Summ');
  T.Cash := GetStr(O, 'Cash');
  T.Cart := GetStr(O, 'Cart');
  T.Mobile := GetStr(O, 'Mobile');
  T.Change := GetStr(O, 'Change');
end;

procedure ReadCheckReport(O: TJSONObject; R: TGeneralCheckReport);
var
  I: Integer;
  Items: TJSONArray;
  Lines: TArray<TKassaCheckProduct>;
  Rates: TArray<TCheckNds>;
  Basis: TArray<TReturnBasisDetailModel>;
begin
  R.Status := GetStr(O, 'Status');
  R.ErrorMessage := GetStr(O, 'ErrorMessage');
  R.ErrorCode := GetStr(O, 'ErrorCode');
  R.Check_type := GetStr(O, 'Check_type');
  R.Check_typeI := GetInt(O, 'Check_typeI');
  R.Check_number := GetStr(O, 'Check_number');
  R.Document_number := GetStr(O, 'Document_number');
  R.Created_at := GetStr(O, 'Created_at');
  R.Qr_data := GetStr(O, 'Qr_data');
  R.TransactionId := GetStr(O, 'TransactionId');
  R.Discount := GetNum(O, 'Discount');
  R.Markup := GetNum(O, 'Markup');
  R.OfflineMode := GetBool(O, 'OfflineMode');
  ReadOperations(GetObj(O, 'Payments'), R.Payments);
  ReadCompany(GetObj(O, 'Company'), R.Company);
  ReadKassa(GetObj(O, 'Kassa'), R.Kassa);
  Items := GetArr(O, 'Sale_items');
  SetLength(Lines, ArrCount(Items));
  for I := 0 to High(Lines) do
    Lines[I] := ProductOf(ArrObj(Items, I));
  R.Sale_items := Lines;
  Items := GetArr(O, 'Nds');
  SetLength(Rates, ArrCount(Items));
  for I := 0 to High(Rates) do
  begin
    Rates[I].NdsPr := GetNum(ArrObj(Items, I), 'NdsPr');
    Rates[I].NdsSum := GetNum(ArrObj(Items, I), 'NdsSum');
  end;
  R.Nds := Rates;
  R.NDS_Cumulative := GetNum(O, 'NDS_Cumulative');
  Items := GetArr(O, 'ReturnBasisDetails');
  SetLength(Basis, ArrCount(Items));
  for I := 0 to High(Basis) do
    Basis[I] := ReturnBasisOf(ArrObj(Items, I));
  R.ReturnBasisDetails := Basis;
end;

procedure ReadKassaReport(O: TJSONObject; R: TGeneralKassaReport);
begin
  R.Status := GetStr(O, 'Status');
  R.ErrorMessage := GetStr(O, 'ErrorMessage');
  R.ErrorCode := GetStr(O, 'ErrorCode');
  R.StatusMessage := GetStr(O, 'StatusMessage');
  R.Created_at := GetStr(O, 'Created_at');
  R.Closed_at := GetStr(O, 'Closed_at');
  ReadCompany(GetObj(O, 'Company'), R.Company);
  ReadKassa(GetObj(O, 'Kassa'), R.Kassa);
  ReadSums(GetObj(O, 'Start_shift'), R.Start_shift);
  ReadOperations(GetObj(O, 'Sell'), R.Sell);
  ReadOperations(GetObj(O, 'Buy'), R.Buy);
  ReadOperations(GetObj(O, 'Return_sell'), R.Return_sell);
  ReadOperations(GetObj(O, 'Return_buy'), R.Return_buy);
  R.Add_cash := GetStr(O, 'Add_cash');
  R.Reduce_cash := GetStr(O, 'Reduce_cash');
  R.Balance := GetStr(O, 'Balance');
  ReadSums(GetObj(O, 'Finish_shift'), R.Finish_shift);
  R.Control_sum := GetStr(O, 'Control_sum');
  R.Documents_count := GetStr(O, 'Documents_count');
  R.Document_number := GetStr(O, 'Document_number');
end;

procedure ReadMoneyOperation(O: TJSONObject; R: TGeneralMoneyOperation);
begin
  R.Status := GetStr(O, 'Status');
  R.ErrorMessage := GetStr(O, 'ErrorMessage');
  R.ShiftNumber := GetStr(O, 'ShiftNumber');
  R.DocumentNumber := GetStr(O, 'DocumentNumber');
  R.DocumentSum := GetStr(O, 'DocumentSum');
  R.DocumentType := GetInt(O, 'DocumentType');
  R.DocumentTypeStr := GetStr(O, 'DocumentTypeStr');
  R.DocumentDate := GetStr(O, 'DocumentDate');
  ReadCompany(GetObj(O, 'Company'), R.Company);
  ReadKassa(GetObj(O, 'Kassa'), R.Kassa);
end;

{ ---- result classes ----------------------------------------------------------------------------- }

constructor TGeneralKassaReport.Create;
begin
  inherited Create;
  fcompany := TGeneralCompany.Create;
  fkassa := TGeneralKassa.Create;
  fstart_shift := TGeneralNullableSums.Create;
  fsell := TGeneralTicketOperations.Create;
  fbuy := TGeneralTicketOperations.Create;
  freturn_sell := TGeneralTicketOperations.Create;
  freturn_buy := TGeneralTicketOperations.Create;
  ffinish_shift := TGeneralNullableSums.Create;
end;

destructor TGeneralKassaReport.Destroy;
begin
  fcompany.Free;
  fkassa.Free;
  fstart_shift.Free;
  fsell.Free;
  fbuy.Free;
  freturn_sell.Free;
  freturn_buy.Free;
  ffinish_shift.Free;
  inherited Destroy;
end;

constructor TGeneralCheckReport.Create;
begin
  inherited Create;
  fpayments := TGeneralTicketOperations.Create;
  fcompany := TGeneralCompany.Create;
  fkassa := TGeneralKassa.Create;
end;

destructor TGeneralCheckReport.Destroy;
var
  I: Integer;
begin
  for I := 0 to High(fReturnBasisDetails) do
    fReturnBasisDetails[I].Free;
  fReturnBasisDetails := nil;
  fpayments.Free;
  fcompany.Free;
  fkassa.Free;
  inherited Destroy;
end;

constructor TGeneralMoneyOperation.Create;
begin
  inherited Create;
  fcompany := TGeneralCompany.Create;
  fkassa := TGeneralKassa.Create;
end;

destructor TGeneralMoneyOperation.Destroy;
begin
  fcompany.Free;
  fkassa.Free;
  inherited Destroy;
end;

{ ---- the operations ----------------------------------------------------------------------------- }

function Quorvel_Check(KassaCheckParam: TKassaCheckParam): TGeneralCheckReport;
var
  Request, Holder: TJSONObject;
begin
  Result := TGeneralCheckReport.Create;
  Result.Status := 'Error';
  Holder := nil;
  try
    if KassaCheckParam = nil then
      raise EQuorvelCommand.Create('Quorvel_Check: the request is nil');
    Request := NewCommand('check');
    PutValue(Request, 'request', CheckParamJson(KassaCheckParam));
    ReadCheckReport(RunCommand(Request, Holder), Result);
  except
    on E: Exception do
    begin
      Result.Status := 'Error';
      Result.ErrorMessage := Described(E);
      Result.ErrorCode := '10005';
    end;
  end;
  Holder.Free;
end;

function Quorvel_CopyCheck(AKassaAdvParam: TKassaAdvParam): TGeneralCheckReport;
var
  Request, Params, Holder: TJSONObject;
begin
  Result := TGeneralCheckReport.Create;
  Result.Status := 'Error';
  Holder := nil;
  try
    if AKassaAdvParam = nil then
      raise EQuorvelCommand.Create('Quorvel_CopyCheck: the request is nil');
    Request := NewCommand('copy');
    Params := TJSONObject.Create;
    PutStr(Params, 'FiscalNumber', AKassaAdvParam.FiscalNumber);
    PutStr(Params, 'ShirtNumber', AKassaAdvParam.ShirtNumber);
    PutValue(Request, 'request', Params);
    ReadCheckReport(RunCommand(Request, Holder), Result);
  except
    on E: Exception do
    begin
      Result.Status := 'Error';
      Result.ErrorMessage := Described(E);
    end;
  end;
  Holder.Free;
end;

function Quorvel_Report(Report: Char): TGeneralKassaReport;
var
  Request, Holder: TJSONObject;
begin
  Result := TGeneralKassaReport.Create;
  Result.Status := 'Error';
  Holder := nil;
  try
    Request := NewCommand('report');
    PutStr(Request, 'report', string(Report));
    ReadKassaReport(RunCommand(Request, Holder), Result);
  except
    on E: Exception do
    begin
      Result.Status := 'Error';
      Result.ErrorMessage := Described(E);
    end;
  end;
  Holder.Free;
end;

function Quorvel_MoneyOperation(Operation: Integer; Sum: Extended; const Ext: string): TGeneralMoneyOperation;
var
  Request, Holder: TJSONObject;
begin
  Result := TGeneralMoneyOperation.Create;
  Result.Status := 'Error';
  Holder := nil;
  try
    Request := NewCommand('cash');
    PutInt(Request, 'operation', Operation);
    PutNum(Request, 'sum', Sum);
    PutStr(Request, 'ext', Ext);
    ReadMoneyOperation(RunCommand(Request, Holder), Result);
  except
    on E: Exception do
    begin
      Result.Status := 'Error';
      Result.ErrorMessage := Described(E);
    end;
  end;
  Holder.Free;
end;

function Quorvel_CheckConnection(Unused: Integer): TKassaAuthorizationResult;
var
  Request, Answer, Holder: TJSONObject;
begin
  Result := TKassaAuthorizationResult.Create;
  Result.Status := 'Error';
  Holder := nil;
  try
    Request := NewCommand('connect');
    { The export hands the host the kassaToken itself; so does this function. }
    PutBool(Request, 'reveal', True);
    Answer := RunCommand(Request, Holder);
    Result.Status := GetStr(Answer, 'Status');
    Result.ErrorMessage := GetStr(Answer, 'ErrorMessage');
    Result.Token := GetStr(Answer, 'Token');
    Result.Json := GetStr(Answer, 'Json');
  except
    on E: Exception do
    begin
      Result.Status := 'Error';
      Result.ErrorMessage := Described(E);
    end;
  end;
  Holder.Free;
end;

{$IFDEF FPC}
initialization
  if DefaultSystemCodePage <> CP_UTF8 then
    SetMultiByteConversionCodePage(CP_UTF8);
{$ENDIF}
end.
