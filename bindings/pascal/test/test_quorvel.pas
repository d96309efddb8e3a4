{ The Pascal unit against the plug-in and the emulator, as a Delphi host uses it: a receipt, its copy,
  a cash deposit, the X and Z reports, and a receipt the service refuses, with its ErrorCode. Run as a
  till of its own (tools/host/with_till.sh); exit code 0 when every step answered as it should. }
program test_quorvel;

{$IFDEF FPC}
  {$MODE DELPHI}
  {$H+}
{$ENDIF}

uses
  SysUtils, Quorvel;

var
  Failures: Integer = 0;

procedure Expect(Condition: Boolean; const What: string);
begin
  if Condition then
    WriteLn('  ok    ', What)
  else
  begin
    WriteLn('  FAIL  ', What);
    Inc(Failures);
  end;
end;

{ A cash sale of two loaves at 220: 500 handed over, 60 change. }
function Sale: TKassaCheckParam;
begin
  Result := TKassaCheckParam.Create;
  Result.OperationType := 2;
  SetLength(Result.Product, 1);
  Result.Product[0].Name := 'Хлеб пшеничный';
  Result.Product[0].Units := '1';
  Result.Product[0].Quantity := 2;
  Result.Product[0].Price := 220;
  SetLength(Result.Payment, 1);
  Result.Payment[0].PaymentType := 0;
  Result.Payment[0].Summ := 500;
  Result.TotalSumm := 500;
  Result.Change := 60;
  Result.UserName := 'Кассир 1';
end;

var
  Request: TKassaCheckParam;
  Receipt, Copy, Refused: TGeneralCheckReport;
  Copied: TKassaAdvParam;
  Cash: TGeneralMoneyOperation;
  XReport, ZReport: TGeneralKassaReport;
  Version: UTF8String;
begin
  Version := QuorvelCommand('{"command":"version"}');
  WriteLn('library: ', Version);
  Expect(Pos('"ok":true', Version) > 0, 'the version command answers');

  WriteLn('receipt');
  Request := Sale;
  Receipt := Quorvel_Check(Request);
  Request.Free;
  WriteLn('  ', Receipt.Status, ' ', Receipt.ErrorCode, ' ', Receipt.ErrorMessage);
  Expect(Receipt.Status = 'Ok', 'the sale is registered');
  Expect(Receipt.Check_number <> '', 'it has a fiscal sign: ' + Receipt.Check_number);
  Expect(Receipt.Check_typeI = 2, 'Check_typeI is the operation type');
  Expect(Receipt.Check_type = 'Продажа', 'Check_type names it: ' + Receipt.Check_type);
  Expect((Length(Receipt.Sale_items) = 1) and (Receipt.Sale_items[0].Name = 'Хлеб пшеничный'),
    'Sale_items holds the line, its name intact');
  Expect(Receipt.Kassa.Shift <> '', 'Kassa.Shift is the shift: ' + Receipt.Kassa.Shift);
  Expect(Receipt.Payments.Summ = '440', 'Payments.Summ is what was paid less the change: ' + Receipt.Payments.Summ);

  WriteLn('copy');
  Copied := TKassaAdvParam.Create;
  Copied.FiscalNumber := Receipt.TransactionId;
  Copied.ShirtNumber := Receipt.Kassa.Shift;
  Copy := Quorvel_CopyCheck(Copied);
  Copied.Free;
  WriteLn('  ', Copy.Status, ' ', Copy.ErrorMessage);
  Expect(Copy.Status = 'Ok', 'the copy is found');
  Expect((Copy.Qr_data <> '') and (Copy.Qr_data = Receipt.Qr_data), 'it links to the receipt: ' + Copy.Qr_data);
  Copy.Free;
  Receipt.Free;

  WriteLn('cash deposit');
  Cash := Quorvel_MoneyOperation(1, 5000, '');
  WriteLn('  ', Cash.Status, ' ', Cash.ErrorMessage);
  Expect(Cash.Status = 'Ok', 'the deposit is recorded');
  Expect(Cash.DocumentType = 0, 'DocumentType 0 is a deposit: ' + Cash.DocumentTypeStr);
  Expect(Cash.DocumentSum <> '', 'DocumentSum: ' + Cash.DocumentSum);
  Cash.Free;

  WriteLn('X report');
  XReport := Quorvel_Report('X');
  WriteLn('  ', XReport.Status, ' ', XReport.ErrorMessage);
  Expect(XReport.Status = 'Ok', 'the X report is made');
  Expect(XReport.Sell.Count = '1', 'it counts the one sale: ' + XReport.Sell.Count);
  Expect(XReport.Add_cash <> '', 'and the deposit: ' + XReport.Add_cash);
  XReport.Free;

  WriteLn('Z report');
  ZReport := Quorvel_Report('Z');
  WriteLn('  ', ZReport.Status, ' ', ZReport.ErrorMessage);
  Expect(ZReport.Status = 'Ok', 'the Z report closes the shift');
  Expect(ZReport.Closed_at <> '', 'Closed_at: ' + ZReport.Closed_at);
  ZReport.Free;

  WriteLn('a receipt without lines');
  Request := Sale;
  Request.Product := nil;
  Refused := Quorvel_Check(Request);
  Request.Free;
  WriteLn('  ', Refused.Status, ' ', Refused.ErrorCode, ' ', Refused.ErrorMessage);
  Expect(Refused.Status = 'Error', 'the service refuses it');
  Expect(Refused.ErrorCode = '10008', 'ErrorCode 10008: fix the receipt');
  Expect(Refused.ErrorMessage <> '', 'ErrorMessage says why');
  Refused.Free;

  if Failures > 0 then
  begin
    WriteLn(Failures, ' step(s) failed');
    Halt(1);
  end;
  WriteLn('every step answered as it should');
end.
