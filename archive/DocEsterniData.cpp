/*
 * Copies a document record field by field, key included, so both records then stand for the same
 * row.
 */
#include "archive/DocEsterniData.h"

void TDocEsterniData::Assign(const TDocEsterniData& AFrom) {
  FId = AFrom.FId;
  FPercorsoBase = AFrom.FPercorsoBase;
  FPercorsoParziale = AFrom.FPercorsoParziale;
  FNomeFile = AFrom.FNomeFile;
  FDataOraInserimento = AFrom.FDataOraInserimento;
  FOperatoreInserimento = AFrom.FOperatoreInserimento;
  FTipo = AFrom.FTipo;
}
