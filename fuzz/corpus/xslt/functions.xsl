<xsl:stylesheet version="2.0" xmlns:xsl="http://www.w3.org/1999/XSL/Transform" xmlns:xs="http://www.w3.org/2001/XMLSchema" xmlns:f="urn:f">
<xsl:param name="p" select="3"/>
<xsl:variable name="v" as="xs:integer*" select="1 to $p"/>
<xsl:key name="k" match="*" use="@n"/>
<xsl:function name="f:fact" as="xs:integer"><xsl:param name="n" as="xs:integer"/>
<xsl:sequence select="if ($n le 1) then 1 else $n * f:fact($n - 1)"/></xsl:function>
<xsl:template match="/"><out><xsl:for-each select="$v"><xsl:sort select="." order="descending"/>
<i><xsl:value-of select="f:fact(.)"/></i></xsl:for-each><xsl:copy-of select="key('k', '2')"/>
<xsl:call-template name="t"><xsl:with-param name="x" select="'y'"/></xsl:call-template></out></xsl:template>
<xsl:template name="t"><xsl:param name="x"/><xsl:element name="{$x}"><xsl:attribute name="a" select="$x"/></xsl:element></xsl:template>
</xsl:stylesheet>
